// Non-INVITE client transaction (RFC 3261 17.1.2).
#include "SipStack/vsip_transaction_fsm.h"

// Drives an outgoing non-INVITE request from its first send to termination, through a table that
// maps a state and an event to a handler. __vsip_nict_init chooses the timer lengths by transport
// and starts timer F. The need_timer functions then offer timer events for the current state, and
// the handlers resend, report a response or end the transaction. The transition slots are shared
// by the client transactions, so __nict_load_fsm must fill them before the machine is used.
static transition_t nict_fsm_transitions[VSIP_FSM_SLOTS];
static vsip_statemachine_t nict_fsm;

// The error is reported before termination, so the callback still sees the state in which the send
// failed.
void nict_handle_transport_error(vsip_transaction_t *nict, int err)
{
    __vsip_transport_error_callback(VSIP_NICT_TRANSPORT_ERROR, nict, err);
    __vsip_transaction_terminate(nict, NICT_TERMINATED, VSIP_NICT_KILL_TRANSACTION);
}

// A nonzero result means the transaction has already been reported and terminated here. Callers
// must return at once, because setting a state afterwards would overwrite NICT_TERMINATED.
static int send_request(vsip_transaction_t *nict)
{
    vsip_nict_t *c = &nict->nict_context;
    int r = __vsip_send_to(nict, nict->orig_request, c->destination, c->port);
    if (r != 0)
        nict_handle_transport_error(nict, r);
    return r;
}

// REGISTER and BYE count their sends for the failover server.
static bool counts_retry(const vsip_message_t *request)
{
    return std::strcmp(request->sip_method, "REGISTER") == 0 || std::strcmp(request->sip_method, "BYE") == 0;
}

static int sent_report(const char *method)
{
    static const struct {
        const char *method;
        int report;
    } reports[] = {
        {"REGISTER", VSIP_NICT_REGISTER_SENT},   {"BYE", VSIP_NICT_BYE_SENT},
        {"OPTIONS", VSIP_NICT_OPTIONS_SENT},     {"INFO", VSIP_NICT_INFO_SENT},
        {"CANCEL", VSIP_NICT_CANCEL_SENT},       {"NOTIFY", VSIP_NICT_NOTIFY_SENT},
        {"SUBSCRIBE", VSIP_NICT_SUBSCRIBE_SENT},
    };
    // The compare is exact, so a method outside the list, such as MESSAGE, gets the unknown
    // report, and so does "register" in lower case.
    for (const auto &r : reports)
        if (std::strcmp(method, r.method) == 0)
            return r.report;
    return VSIP_NICT_UNKNOWN_REQUEST_SENT;
}

static void nict_snd_request(vsip_transaction_t *nict, vsip_event_t *evt)
{
    vsip_nict_t *c = &nict->nict_context;
    // The transaction holds on to the event's message because timer E sends orig_request again.
    nict->orig_request = evt->sip;
    if (send_request(nict) != 0)
        return;
    __vsip_message_callback(sent_report(nict->orig_request->sip_method), nict, nict->orig_request);
    if (counts_retry(nict->orig_request))
        nict->retry++;
    // The length is -1 on a reliable transport, where the request is not resent, so timer E stays
    // unstarted there.
    if (c->timer_e_length > 0)
        __vsip_timer_start(&c->timer_e_start, c->timer_e_length);
    __vsip_transaction_set_state(nict, NICT_TRYING);
}

static void vsip_nict_timeout_e_event(vsip_transaction_t *nict, vsip_event_t *)
{
    vsip_nict_t *c = &nict->nict_context;
    // Without a response the wait doubles up to a ceiling: from 1000 it goes to 2000, 4000 and
    // then stays at 4000. Once a 1xx has moved the state to NICT_PROCEEDING, it is 4000 straight
    // away.
    if (nict->state == NICT_TRYING)
        c->timer_e_length = c->timer_e_length * 2 > 4000 ? 4000 : c->timer_e_length * 2;
    else
        c->timer_e_length = 4000;
    __vsip_timer_start(&c->timer_e_start, c->timer_e_length);
    if (send_request(nict) != 0)
        return;
    if (counts_retry(nict->orig_request))
        nict->retry++;
    __vsip_message_callback(VSIP_NICT_REQUEST_SENT_AGAIN, nict, nict->orig_request);
}

static void vsip_nict_timeout_f_event(vsip_transaction_t *nict, vsip_event_t *evt)
{
    __vsip_timer_stop(&nict->nict_context.timer_f_length, &nict->nict_context.timer_f_start);
    __vsip_message_callback(VSIP_NICT_STATUS_TIMEOUT, nict, evt->sip);
    __vsip_transaction_terminate(nict, NICT_TERMINATED, VSIP_NICT_KILL_TRANSACTION);
}

static void nict_rcv_1xx(vsip_transaction_t *nict, vsip_event_t *evt)
{
    __vsip_keep_response(nict, evt);
    __vsip_message_callback(VSIP_NICT_STATUS_1XX_RECEIVED, nict, evt->sip);
    __vsip_transaction_set_state(nict, NICT_PROCEEDING);
}

// Timer K is started and the state changed before the callback, so the application is told about a
// transaction already in NICT_COMPLETED. Timers E and F are not stopped here; the state change
// silences them, since their need_timer functions answer only in NICT_TRYING and NICT_PROCEEDING.
static void nict_rcv_23456xx(vsip_transaction_t *nict, vsip_event_t *evt)
{
    vsip_nict_t *c = &nict->nict_context;
    __vsip_keep_response(nict, evt);
    if (nict->state != NICT_COMPLETED)
        __vsip_timer_start(&c->timer_k_start, c->timer_k_length);
    __vsip_transaction_set_state(nict, NICT_COMPLETED);
    // A final response of either kind clears the send count, a 503 just as much as a 200.
    nict->retry = 0;
    int report = evt->type == RCV_STATUS_2XX
                     ? VSIP_NICT_STATUS_2XX_RECEIVED
                     : __vsip_report_by_status(evt->sip->status_code, VSIP_NICT_STATUS_3XX_RECEIVED);
    __vsip_message_callback(report, nict, evt->sip);
}

static void vsip_nict_timeout_k_event(vsip_transaction_t *nict, vsip_event_t *)
{
    __vsip_timer_stop(&nict->nict_context.timer_k_length, &nict->nict_context.timer_k_start);
    __vsip_transaction_terminate(nict, NICT_TERMINATED, VSIP_NICT_KILL_TRANSACTION);
}

// Timer F has a row in NICT_PROCEEDING too, so a provisional response does not lift the overall
// time limit. NICT_COMPLETED accepts nothing but timer K.
static const vsip_fsm_row nict_rows[] = {
    {NICT_PRE_TRYING, SND_REQUEST, nict_snd_request},
    {NICT_TRYING, TIMEOUT_F, vsip_nict_timeout_f_event},
    {NICT_TRYING, TIMEOUT_E, vsip_nict_timeout_e_event},
    {NICT_TRYING, RCV_STATUS_1XX, nict_rcv_1xx},
    {NICT_TRYING, RCV_STATUS_2XX, nict_rcv_23456xx},
    {NICT_TRYING, RCV_STATUS_3456XX, nict_rcv_23456xx},
    {NICT_PROCEEDING, TIMEOUT_F, vsip_nict_timeout_f_event},
    {NICT_PROCEEDING, TIMEOUT_E, vsip_nict_timeout_e_event},
    {NICT_PROCEEDING, RCV_STATUS_1XX, nict_rcv_1xx},
    {NICT_PROCEEDING, RCV_STATUS_2XX, nict_rcv_23456xx},
    {NICT_PROCEEDING, RCV_STATUS_3456XX, nict_rcv_23456xx},
    {NICT_COMPLETED, TIMEOUT_K, vsip_nict_timeout_k_event},
};

void __nict_load_fsm()
{
    __vsip_fsm_load(&nict_fsm, nict_fsm_transitions, VSIP_FSM_SLOTS, nict_rows, std::size(nict_rows));
}
void __nict_unload_fsm()
{
    __vsip_fsm_unload(&nict_fsm, nict_fsm_transitions, VSIP_FSM_SLOTS);
}
vsip_statemachine_t *__nict_get_fsm()
{
    return &nict_fsm;
}

// ---- context ---------------------------------------------------------------

int vsip_nict_set_destination(vsip_nict_t *nict, const char *destination, int port)
{
    if (!nict)
        return -1;
    // A null destination keeps the present host, yet the port is still replaced and the call
    // succeeds. The cast keeps the low 16 bits, so 70596 would be stored as 5060.
    if (destination)
        vsip_set(nict->destination, destination);
    nict->port = (uint16_t)port;
    return 0;
}

int vsip_nict_copy_destination(vsip_nict_t *nict, const char *destination, int port)
{
    return vsip_nict_set_destination(nict, destination, port);
}

// A request without a Via is refused before the record is touched. Otherwise the record is reset
// first, which drops earlier settings, and valide is set last, once the rest is in place.
int __vsip_nict_init(vsip_nict_t *nict, vsip_t *, vsip_message_t *request)
{
    if (!nict || !request || !vsip_list_get(&request->vias, 0))
        return -1;
    *nict = vsip_nict_t{};
    // Timer K leaves time to absorb repeated final responses, which a reliable transport does not
    // bring, so its length is 0 there.
    if (__vsip_transport_reliable(request)) {
        nict->timer_e_length = -1;
        nict->timer_k_length = 0;
    } else {
        nict->timer_e_length = 1000;
        nict->timer_k_length = 5000;
    }
    nict->timer_e_start.tv_sec = -1;
    nict->timer_k_start.tv_sec = -1;
    char host[96];
    uint16_t port = 5060;
    vsip_request_destination(request, host, sizeof host, &port);
    // When no host is found, the port is not stored either, not even the default 5060.
    if (host[0])
        vsip_nict_copy_destination(nict, host, port);
    nict->timer_f_length = 64000;
    // Timer F runs from initialisation, not from the first send, so a delay before SND_REQUEST
    // uses up part of its 64000.
    __vsip_timer_start(&nict->timer_f_start, nict->timer_f_length);
    nict->valide = 1;
    return 0;
}

int __vsip_nict_free(vsip_nict_t *nict)
{
    if (!nict)
        return -1;
    *nict = vsip_nict_t{};
    return 0;
}

vsip_event_t *__vsip_nict_need_timer_e_event(vsip_nict_t *nict, state_t state, int transactionid)
{
    return nict && (state == NICT_TRYING || state == NICT_PROCEEDING)
               ? __vsip_timer_event(&nict->timer_e_start, TIMEOUT_E, transactionid)
               : nullptr;
}
vsip_event_t *__vsip_nict_need_timer_f_event(vsip_nict_t *nict, state_t state, int transactionid)
{
    return nict && (state == NICT_TRYING || state == NICT_PROCEEDING)
               ? __vsip_timer_event(&nict->timer_f_start, TIMEOUT_F, transactionid)
               : nullptr;
}
vsip_event_t *__vsip_nict_need_timer_k_event(vsip_nict_t *nict, state_t state, int transactionid)
{
    return nict && state == NICT_COMPLETED
               ? __vsip_timer_event(&nict->timer_k_start, TIMEOUT_K, transactionid)
               : nullptr;
}
