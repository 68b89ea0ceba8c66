// INVITE server transaction (RFC 3261 17.2.1).
#include "SipStack/vsip_transaction_fsm.h"

static transition_t ist_fsm_transitions[VSIP_FSM_SLOTS];
static vsip_statemachine_t ist_fsm;

void ist_handle_transport_error(vsip_transaction_t *ist, int err)
{
    // Reported first, while the transaction still has the state in which sending failed.
    __vsip_transport_error_callback(VSIP_IST_TRANSPORT_ERROR, ist, err);
    __vsip_transaction_terminate(ist, IST_TERMINATED, VSIP_IST_KILL_TRANSACTION);
}

// On a nonzero result the transaction is already terminated, so callers return without a success
// callback or a change of state.
static int send_response(vsip_transaction_t *ist, vsip_message_t *response)
{
    int r = __vsip_send_response(ist, response);
    if (r != 0)
        ist_handle_transport_error(ist, r);
    return r;
}

static void ist_rcv_invite(vsip_transaction_t *ist, vsip_event_t *evt)
{
    // The state tells a first INVITE from a repeat. The first one is kept as orig_request and must
    // not be freed with the event.
    if (ist->state == IST_PRE_PROCEEDING) {
        ist->orig_request = evt->sip;
        __vsip_message_callback(VSIP_IST_INVITE_RECEIVED, ist, evt->sip);
        __vsip_transaction_set_state(ist, IST_PROCEEDING);
        return;
    }
    // A repeat carries nothing new, so it is released and the callback gets the stored INVITE
    // instead. Clearing the event's pointer keeps the freed message out of reach.
    vsip_message_free(evt->sip);
    evt->sip = nullptr;
    __vsip_message_callback(VSIP_IST_INVITE_RECEIVED_AGAIN, ist, ist->orig_request);
    vsip_message_t *last = ist->last_response;
    // Before the first response there is nothing to repeat, and the INVITE is only reported.
    if (!last || send_response(ist, last) != 0)
        return;
    int code = last->status_code;
    // A repeated 1xx has no code of its own: 180 reports the same value as a first sending, while
    // 486 gives VSIP_IST_STATUS_3456XX_SENT_AGAIN.
    int report = code >= 100 && code <= 199   ? VSIP_IST_STATUS_1XX_SENT
                 : code >= 200 && code <= 299 ? VSIP_IST_STATUS_2XX_SENT_AGAIN
                                              : VSIP_IST_STATUS_3456XX_SENT_AGAIN;
    __vsip_message_callback(report, ist, last);
}

static void ist_snd_1xx(vsip_transaction_t *ist, vsip_event_t *evt)
{
    // Kept before sending, so that ist_rcv_invite can repeat it. The state remains IST_PROCEEDING,
    // which lets more provisional responses and then a final one follow.
    __vsip_keep_response(ist, evt);
    if (send_response(ist, evt->sip) != 0)
        return;
    __vsip_message_callback(VSIP_IST_STATUS_1XX_SENT, ist, evt->sip);
}

static void ist_snd_2xx(vsip_transaction_t *ist, vsip_event_t *evt)
{
    __vsip_keep_response(ist, evt);
    if (send_response(ist, evt->sip) != 0)
        return;
    __vsip_message_callback(VSIP_IST_STATUS_2XX_SENT, ist, evt->sip);
    // After a 2xx this transaction no longer repeats the response or waits for the ACK; both are
    // left to the layer above.
    __vsip_transaction_terminate(ist, IST_TERMINATED, VSIP_IST_KILL_TRANSACTION);
}

static void ist_snd_3456xx(vsip_transaction_t *ist, vsip_event_t *evt)
{
    vsip_ist_t *c = &ist->ist_context;
    __vsip_keep_response(ist, evt);
    if (send_response(ist, evt->sip) != 0)
        return;
    __vsip_message_callback(__vsip_report_by_status(evt->sip->status_code, VSIP_IST_STATUS_3XX_SENT), ist,
                            evt->sip);
    // A length of -1 marks a reliable transport, where the response is not repeated and timer G is
    // never started.
    if (c->timer_g_length != -1)
        __vsip_timer_start(&c->timer_g_start, c->timer_g_length);
    // Timer H runs on every transport, since the ACK can fail to come in each case.
    __vsip_timer_start(&c->timer_h_start, c->timer_h_length);
    __vsip_transaction_set_state(ist, IST_COMPLETED);
}

static void vsip_ist_timeout_g_event(vsip_transaction_t *ist, vsip_event_t *)
{
    vsip_ist_t *c = &ist->ist_context;
    // The wait doubles up to a limit of 4000: from 1000 to 2000, then 4000, and it stays there.
    // Repeats fall due at 1000, 3000, 7000, 11000 and so on until the ACK or timer H.
    c->timer_g_length = c->timer_g_length * 2 > 4000 ? 4000 : c->timer_g_length * 2;
    __vsip_timer_start(&c->timer_g_start, c->timer_g_length);
    if (!ist->last_response || send_response(ist, ist->last_response) != 0)
        return;
    __vsip_message_callback(VSIP_IST_STATUS_3456XX_SENT_AGAIN, ist, ist->last_response);
}

// Reached when no ACK has moved the transaction to IST_CONFIRMED in time.
static void vsip_ist_timeout_h_event(vsip_transaction_t *ist, vsip_event_t *)
{
    __vsip_timer_stop(&ist->ist_context.timer_h_length, &ist->ist_context.timer_h_start);
    __vsip_transaction_terminate(ist, IST_TERMINATED, VSIP_IST_KILL_TRANSACTION);
}

static void ist_rcv_ack(vsip_transaction_t *ist, vsip_event_t *evt)
{
    // The ACK from before is released, and the transaction takes over the new one from the event.
    vsip_message_free(ist->ack);
    ist->ack = evt->sip;
    // The state has to be read before it is set below, as only the first ACK finds IST_COMPLETED.
    __vsip_message_callback(ist->state == IST_COMPLETED ? VSIP_IST_ACK_RECEIVED : VSIP_IST_ACK_RECEIVED_AGAIN,
                            ist, ist->ack);
    // Started again by each ACK, so a repeated one extends the wait. Timers G and H need no stop,
    // because their events are produced only in IST_COMPLETED.
    __vsip_timer_start(&ist->ist_context.timer_i_start, ist->ist_context.timer_i_length);
    __vsip_transaction_set_state(ist, IST_CONFIRMED);
}

static void vsip_ist_timeout_i_event(vsip_transaction_t *ist, vsip_event_t *)
{
    __vsip_timer_stop(&ist->ist_context.timer_i_length, &ist->ist_context.timer_i_start);
    __vsip_transaction_terminate(ist, IST_TERMINATED, VSIP_IST_KILL_TRANSACTION);
}

// An ACK is accepted only after a 3xx to 6xx was sent, and a repeated INVITE has no handler once
// the ACK has arrived.
static const vsip_fsm_row ist_rows[] = {
    {IST_PRE_PROCEEDING, RCV_REQINVITE, ist_rcv_invite},
    {IST_PROCEEDING, RCV_REQINVITE, ist_rcv_invite},
    {IST_COMPLETED, RCV_REQINVITE, ist_rcv_invite},
    {IST_COMPLETED, TIMEOUT_G, vsip_ist_timeout_g_event},
    {IST_COMPLETED, TIMEOUT_H, vsip_ist_timeout_h_event},
    {IST_PROCEEDING, SND_STATUS_1XX, ist_snd_1xx},
    {IST_PROCEEDING, SND_STATUS_2XX, ist_snd_2xx},
    {IST_PROCEEDING, SND_STATUS_3456XX, ist_snd_3456xx},
    {IST_COMPLETED, RCV_REQACK, ist_rcv_ack},
    {IST_CONFIRMED, RCV_REQACK, ist_rcv_ack},
    {IST_CONFIRMED, TIMEOUT_I, vsip_ist_timeout_i_event},
};

void __ist_load_fsm()
{
    __vsip_fsm_load(&ist_fsm, ist_fsm_transitions, VSIP_FSM_SLOTS, ist_rows, std::size(ist_rows));
}
void __ist_unload_fsm()
{
    __vsip_fsm_unload(&ist_fsm, ist_fsm_transitions, VSIP_FSM_SLOTS);
}
vsip_statemachine_t *__ist_get_fsm()
{
    return &ist_fsm;
}

// ---- context ---------------------------------------------------------------

int __vsip_ist_init(vsip_ist_t *ist, vsip_t *, vsip_message_t *invite)
{
    // Refused before the context is cleared, so a failed call leaves it as it was.
    if (!ist || !invite || !vsip_list_get(&invite->vias, 0))
        return -1;
    *ist = vsip_ist_t{};
    if (__vsip_transport_reliable(invite)) {
        ist->timer_g_length = -1;
        // With a length of 0 the transaction has no reason to linger after the ACK, since a
        // reliable transport does not repeat it.
        ist->timer_i_length = 0;
    } else {
        ist->timer_g_length = 1000;
        ist->timer_i_length = 5000;
    }
    // The cleared context holds 0 here, which could pass for a start time; -1 marks the timers as
    // not running until a handler starts them.
    ist->timer_g_start.tv_sec = -1;
    ist->timer_h_length = 64000;
    ist->timer_h_start.tv_sec = -1;
    ist->timer_i_start.tv_sec = -1;
    ist->valide = 1;
    return 0;
}

int __vsip_ist_free(vsip_ist_t *ist)
{
    if (!ist)
        return -1;
    *ist = vsip_ist_t{};
    return 0;
}

// The state test is what ends the repeats: after an ACK or termination this returns null even if
// the timer was started.
vsip_event_t *__vsip_ist_need_timer_g_event(vsip_ist_t *ist, state_t state, int transactionid)
{
    return ist && state == IST_COMPLETED ? __vsip_timer_event(&ist->timer_g_start, TIMEOUT_G, transactionid)
                                         : nullptr;
}
vsip_event_t *__vsip_ist_need_timer_h_event(vsip_ist_t *ist, state_t state, int transactionid)
{
    return ist && state == IST_COMPLETED ? __vsip_timer_event(&ist->timer_h_start, TIMEOUT_H, transactionid)
                                         : nullptr;
}
vsip_event_t *__vsip_ist_need_timer_i_event(vsip_ist_t *ist, state_t state, int transactionid)
{
    return ist && state == IST_CONFIRMED ? __vsip_timer_event(&ist->timer_i_start, TIMEOUT_I, transactionid)
                                         : nullptr;
}

// The header part of a 100 Trying; the caller sets the status line.
vsip_message_t *ist_create_resp_100(vsip_transaction_t *ist, vsip_message_t *request)
{
    if (!ist || !request)
        return nullptr;
    auto *resp = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!resp)
        return nullptr;
    // Needed before the clones, as a failure among them passes the reply to vsip_message_free.
    vsip_message_init(resp);
    if (vsip_from_clone(&request->from, &resp->from) != 0 || vsip_to_clone(&request->to, &resp->to) != 0 ||
        vsip_call_id_clone(&request->call_id, &resp->call_id) != 0 ||
        vsip_cseq_clone(&request->cseq, &resp->cseq) != 0) {
        vsip_message_free(resp);
        return nullptr;
    }
    // The stored INVITE is preferred as the source of the Vias, and the request given is used only
    // before one is stored. All Vias are copied in their order, unlike in an ACK, because a
    // response travels back along them.
    const vsip_message_t *invite = ist->orig_request ? ist->orig_request : request;
    for (int i = 0; i < vsip_list_size(&invite->vias); ++i) {
        auto *v = (vsip_via_t *)vsip_malloc(sizeof(vsip_via_t));
        if (!v)
            break;
        if (vsip_via_clone((vsip_via_t *)vsip_list_get(&invite->vias, i), v) != 0 ||
            vsip_list_add(&resp->vias, v, -1) < 0) {
            vsip_via_free(v);
            break;
        }
    }
    return resp;
}
