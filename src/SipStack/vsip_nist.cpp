// Non-INVITE server transaction (RFC 3261 17.2.2).
#include "SipStack/vsip_transaction_fsm.h"

// Answers an incoming non-INVITE request and repeats the answer when the request arrives again.
// The first request is stored and reported to the application, whose responses come back as
// SND_STATUS events and are sent by the handlers. A final response moves the transaction to
// NIST_COMPLETED, where timer J decides how long repeats are still answered. The transition slots
// are shared by the server transactions, so __nist_load_fsm must run before the machine is used.
static transition_t nist_fsm_transitions[VSIP_FSM_SLOTS];
static vsip_statemachine_t nist_fsm;

void nist_handle_transport_error(vsip_transaction_t *nist, int err)
{
    __vsip_transport_error_callback(VSIP_NIST_TRANSPORT_ERROR, nist, err);
    __vsip_transaction_terminate(nist, NIST_TERMINATED, VSIP_NIST_KILL_TRANSACTION);
}

// On failure the transaction is already terminated when this returns, so callers leave without
// reporting a sent response or setting a state.
static int send_response(vsip_transaction_t *nist, vsip_message_t *response)
{
    int r = __vsip_send_response(nist, response);
    if (r != 0)
        nist_handle_transport_error(nist, r);
    return r;
}

static int received_report(const char *method)
{
    static const struct {
        const char *method;
        int report;
    } reports[] = {
        {"REGISTER", VSIP_NIST_REGISTER_RECEIVED},   {"BYE", VSIP_NIST_BYE_RECEIVED},
        {"OPTIONS", VSIP_NIST_OPTIONS_RECEIVED},     {"INFO", VSIP_NIST_INFO_RECEIVED},
        {"CANCEL", VSIP_NIST_CANCEL_RECEIVED},       {"NOTIFY", VSIP_NIST_NOTIFY_RECEIVED},
        {"SUBSCRIBE", VSIP_NIST_SUBSCRIBE_RECEIVED},
    };
    // Names must match exactly, case included; PUBLISH, for instance, is not listed and yields the
    // unknown report.
    for (const auto &r : reports)
        if (std::strcmp(method, r.method) == 0)
            return r.report;
    return VSIP_NIST_UNKNOWN_REQUEST_RECEIVED;
}

static void nist_rcv_request(vsip_transaction_t *nist, vsip_event_t *evt)
{
    // The first request becomes orig_request and must outlive this event, so it is not freed. Its
    // callback runs before the state changes to NIST_TRYING, the first state with rows for sending
    // a response.
    if (nist->state == NIST_PRE_TRYING) {
        nist->orig_request = evt->sip;
        __vsip_message_callback(received_report(evt->sip->sip_method), nist, evt->sip);
        __vsip_transaction_set_state(nist, NIST_TRYING);
        return;
    }
    // A repeat adds nothing to the stored request, so it is freed, and the event's pointer is
    // cleared to keep later code from using or freeing it again. The callback therefore gets
    // orig_request.
    vsip_message_free(evt->sip);
    evt->sip = nullptr;
    __vsip_message_callback(VSIP_NIST_REQUEST_RECEIVED_AGAIN, nist, nist->orig_request);
    vsip_message_t *last = nist->last_response;
    // With no response kept yet there is nothing to repeat, and the repeat is only reported.
    if (!last || send_response(nist, last) != 0)
        return;
    // A repeated 180 is reported with the same value as a first one, while a 200 and a 486 have
    // their own "again" reports.
    int code = last->status_code;
    int report = code >= 100 && code <= 199   ? VSIP_NIST_STATUS_1XX_SENT
                 : code >= 200 && code <= 299 ? VSIP_NIST_STATUS_2XX_SENT_AGAIN
                                              : VSIP_NIST_STATUS_3456XX_SENT_AGAIN;
    __vsip_message_callback(report, nist, last);
}

static void nist_snd_1xx(vsip_transaction_t *nist, vsip_event_t *evt)
{
    __vsip_keep_response(nist, evt);
    if (send_response(nist, evt->sip) != 0)
        return;
    __vsip_message_callback(VSIP_NIST_STATUS_1XX_SENT, nist, evt->sip);
    __vsip_transaction_set_state(nist, NIST_PROCEEDING);
}

// The application hears of the response before timer J starts and the state changes, the reverse
// of the client side's order. Timer J starts only after a successful send, and later repeats of
// the request do not extend it, because nist_rcv_request leaves it alone.
static void nist_snd_23456xx(vsip_transaction_t *nist, vsip_event_t *evt)
{
    vsip_nist_t *c = &nist->nist_context;
    __vsip_keep_response(nist, evt);
    if (send_response(nist, evt->sip) != 0)
        return;
    int report = evt->type == SND_STATUS_2XX
                     ? VSIP_NIST_STATUS_2XX_SENT
                     : __vsip_report_by_status(evt->sip->status_code, VSIP_NIST_STATUS_3XX_SENT);
    __vsip_message_callback(report, nist, evt->sip);
    if (nist->state != NIST_COMPLETED)
        __vsip_timer_start(&c->timer_j_start, c->timer_j_length);
    __vsip_transaction_set_state(nist, NIST_COMPLETED);
}

static void vsip_nist_timeout_j_event(vsip_transaction_t *nist, vsip_event_t *)
{
    __vsip_timer_stop(&nist->nist_context.timer_j_length, &nist->nist_context.timer_j_start);
    __vsip_transaction_terminate(nist, NIST_TERMINATED, VSIP_NIST_KILL_TRANSACTION);
}

// NIST_TRYING has no RCV_REQUEST row: until a first response is sent, a repeated request has no
// handler. From NIST_PROCEEDING on, repeats go to nist_rcv_request.
static const vsip_fsm_row nist_rows[] = {
    {NIST_PRE_TRYING, RCV_REQUEST, nist_rcv_request},
    {NIST_TRYING, SND_STATUS_1XX, nist_snd_1xx},
    {NIST_TRYING, SND_STATUS_2XX, nist_snd_23456xx},
    {NIST_TRYING, SND_STATUS_3456XX, nist_snd_23456xx},
    {NIST_PROCEEDING, SND_STATUS_1XX, nist_snd_1xx},
    {NIST_PROCEEDING, SND_STATUS_2XX, nist_snd_23456xx},
    {NIST_PROCEEDING, SND_STATUS_3456XX, nist_snd_23456xx},
    {NIST_PROCEEDING, RCV_REQUEST, nist_rcv_request},
    {NIST_COMPLETED, TIMEOUT_J, vsip_nist_timeout_j_event},
    {NIST_COMPLETED, RCV_REQUEST, nist_rcv_request},
};

void __nist_load_fsm()
{
    __vsip_fsm_load(&nist_fsm, nist_fsm_transitions, VSIP_FSM_SLOTS, nist_rows, std::size(nist_rows));
}
void __nist_unload_fsm()
{
    __vsip_fsm_unload(&nist_fsm, nist_fsm_transitions, VSIP_FSM_SLOTS);
}
vsip_statemachine_t *__nist_get_fsm()
{
    return &nist_fsm;
}

// ---- context ---------------------------------------------------------------

int __vsip_nist_init(vsip_nist_t *nist, vsip_t *, vsip_message_t *request)
{
    if (!nist || !request || !vsip_list_get(&request->vias, 0))
        return -1;
    *nist = vsip_nist_t{};
    // Over a reliable transport no repeats are expected, so there is no waiting period after the
    // final response; otherwise it is 64000.
    nist->timer_j_length = __vsip_transport_reliable(request) ? 0 : 64000;
    // Timer J is marked as not started; nist_snd_23456xx gives it a real start time.
    nist->timer_j_start.tv_sec = -1;
    nist->valide = 1;
    return 0;
}

// Resets the contents only; the record itself stays allocated and belongs to the caller.
int __vsip_nist_free(vsip_nist_t *nist)
{
    if (!nist)
        return -1;
    *nist = vsip_nist_t{};
    return 0;
}

// Timer J is offered only in NIST_COMPLETED, so this transaction has no timeout of its own while
// the application has yet to give a final answer.
vsip_event_t *__vsip_nist_need_timer_j_event(vsip_nist_t *nist, state_t state, int transactionid)
{
    return nist && state == NIST_COMPLETED
               ? __vsip_timer_event(&nist->timer_j_start, TIMEOUT_J, transactionid)
               : nullptr;
}
