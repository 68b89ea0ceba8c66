// INVITE client transaction (RFC 3261 17.1.1).
#include "SipStack/vsip_transaction_fsm.h"

// Drives an outgoing INVITE through a table that maps a state and an event to a handler. The
// request is sent and repeated on timer A until a response arrives, or until timer B gives up. A
// 2xx ends the transaction at once, while a 3xx to 6xx gets an ACK built here, which is sent again
// for each repeated response until timer D expires. The table and its slots are shared by all
// these transactions and have to be loaded by __ict_load_fsm before use; timers, destination and
// messages belong to each transaction.
static transition_t ict_fsm_transitions[VSIP_FSM_SLOTS];
static vsip_statemachine_t ict_fsm;

void ict_handle_transport_error(vsip_transaction_t *ict, int err)
{
    // The error is reported before the transaction is terminated, so the callback still sees the
    // state in which sending failed.
    __vsip_transport_error_callback(VSIP_ICT_TRANSPORT_ERROR, ict, err);
    __vsip_transaction_terminate(ict, ICT_TERMINATED, VSIP_ICT_KILL_TRANSACTION);
}

// A nonzero result means that the transaction has already been terminated here. Callers must
// return at once, because setting another state afterwards would bring it back to life.
static int send_to_destination(vsip_transaction_t *ict, vsip_message_t *sip)
{
    vsip_ict_t *c = &ict->ict_context;
    int r = __vsip_send_to(ict, sip, c->destination, c->port);
    if (r != 0)
        ict_handle_transport_error(ict, r);
    return r;
}

static void ict_snd_invite(vsip_transaction_t *ict, vsip_event_t *evt)
{
    // The transaction takes over the message from the event, as timer A and ict_create_ack need it
    // later. It is stored before sending, so it is also held when the send fails.
    ict->orig_request = evt->sip;
    if (send_to_destination(ict, ict->orig_request) != 0)
        return;
    __vsip_message_callback(VSIP_ICT_INVITE_SENT, ict, ict->orig_request);
    // Timers A and B already run since __vsip_ict_init, but their events are produced only in
    // ICT_CALLING, so they take effect from here on.
    __vsip_transaction_set_state(ict, ICT_CALLING);
    ict->retry++;
}

static void vsip_ict_timeout_a_event(vsip_transaction_t *ict, vsip_event_t *)
{
    vsip_ict_t *c = &ict->ict_context;
    // The wait doubles each time without a cap. Starting from 1000, repeats fall due at 1000,
    // 3000, 7000, 15000, 31000 and 63000, and then timer B ends the wait at 64000.
    c->timer_a_length *= 2;
    __vsip_timer_start(&c->timer_a_start, c->timer_a_length);
    if (send_to_destination(ict, ict->orig_request) != 0)
        return;
    ict->retry++;
    __vsip_message_callback(VSIP_ICT_INVITE_SENT_AGAIN, ict, ict->orig_request);
}

// Only reachable in ICT_CALLING. Once a 1xx has moved the transaction to ICT_PROCEEDING, neither
// timer A nor timer B produces events, and it waits for a final response without a limit of its
// own.
static void vsip_ict_timeout_b_event(vsip_transaction_t *ict, vsip_event_t *evt)
{
    __vsip_timer_stop(&ict->ict_context.timer_b_length, &ict->ict_context.timer_b_start);
    __vsip_message_callback(VSIP_ICT_STATUS_TIMEOUT, ict, evt->sip);
    __vsip_transaction_terminate(ict, ICT_TERMINATED, VSIP_ICT_KILL_TRANSACTION);
}

static void ict_rcv_1xx(vsip_transaction_t *ict, vsip_event_t *evt)
{
    __vsip_keep_response(ict, evt);
    __vsip_message_callback(VSIP_ICT_STATUS_1XX_RECEIVED, ict, evt->sip);
    __vsip_transaction_set_state(ict, ICT_PROCEEDING);
}

// No ACK is built here: in SIP the ACK of a 2xx is not part of the INVITE transaction and comes
// from the layer above.
static void ict_rcv_2xx(vsip_transaction_t *ict, vsip_event_t *evt)
{
    __vsip_keep_response(ict, evt);
    __vsip_message_callback(VSIP_ICT_STATUS_2XX_RECEIVED, ict, evt->sip);
    __vsip_transaction_terminate(ict, ICT_TERMINATED, VSIP_ICT_KILL_TRANSACTION);
}

static void ict_rcv_3456xx(vsip_transaction_t *ict, vsip_event_t *evt)
{
    vsip_ict_t *c = &ict->ict_context;
    __vsip_keep_response(ict, evt);
    // An ACK from before is released before its pointer is overwritten.
    vsip_message_free(ict->ack);
    ict->ack = ict_create_ack(ict, evt->sip);
    // Without an ACK the transaction ends here, and the status callback further down is not
    // reached.
    if (!ict->ack) {
        __vsip_transaction_terminate(ict, ICT_TERMINATED, VSIP_ICT_KILL_TRANSACTION);
        return;
    }
    // Normally filled by __vsip_ict_init. If it is empty, the target is worked out from the ACK,
    // which carries the INVITE's request URI and routes.
    if (!c->destination[0]) {
        uint16_t port = 0;
        vsip_request_destination(ict->ack, c->destination, sizeof c->destination, &port);
        c->port = port;
    }
    if (send_to_destination(ict, ict->ack) != 0)
        return;
    __vsip_message_callback(__vsip_report_by_status(evt->sip->status_code, VSIP_ICT_STATUS_3XX_RECEIVED), ict,
                            evt->sip);
    __vsip_message_callback(VSIP_ICT_ACK_SENT, ict, evt->sip);
    // Timer D keeps the transaction around to answer repeated responses. Its length is 64000 on an
    // unreliable transport and 0 on a reliable one, where no repeats are expected.
    __vsip_timer_start(&c->timer_d_start, c->timer_d_length);
    __vsip_transaction_set_state(ict, ICT_COMPLETED);
}

static void ict_retransmit_ack(vsip_transaction_t *ict, vsip_event_t *evt)
{
    __vsip_message_callback(VSIP_ICT_STATUS_3456XX_RECEIVED_AGAIN, ict, evt->sip);
    // The repeated response is not kept, so it is released after the callback has used it. The
    // pointer is cleared so that nothing reaches the freed message through the event.
    vsip_message_free(evt->sip);
    evt->sip = nullptr;
    if (!ict->ack || send_to_destination(ict, ict->ack) != 0)
        return;
    __vsip_message_callback(VSIP_ICT_ACK_SENT_AGAIN, ict, ict->ack);
}

static void vsip_ict_timeout_d_event(vsip_transaction_t *ict, vsip_event_t *)
{
    __vsip_timer_stop(&ict->ict_context.timer_d_length, &ict->ict_context.timer_d_start);
    __vsip_transaction_terminate(ict, ICT_TERMINATED, VSIP_ICT_KILL_TRANSACTION);
}

// A state and event pair without a row has no handler, for example a 1xx that arrives after the
// final response.
static const vsip_fsm_row ict_rows[] = {
    {ICT_PRE_CALLING, SND_REQINVITE, ict_snd_invite},
    {ICT_CALLING, TIMEOUT_A, vsip_ict_timeout_a_event},
    {ICT_CALLING, TIMEOUT_B, vsip_ict_timeout_b_event},
    {ICT_CALLING, RCV_STATUS_1XX, ict_rcv_1xx},
    {ICT_CALLING, RCV_STATUS_2XX, ict_rcv_2xx},
    {ICT_CALLING, RCV_STATUS_3456XX, ict_rcv_3456xx},
    {ICT_PROCEEDING, RCV_STATUS_1XX, ict_rcv_1xx},
    {ICT_PROCEEDING, RCV_STATUS_2XX, ict_rcv_2xx},
    {ICT_PROCEEDING, RCV_STATUS_3456XX, ict_rcv_3456xx},
    {ICT_COMPLETED, RCV_STATUS_3456XX, ict_retransmit_ack},
    {ICT_COMPLETED, TIMEOUT_D, vsip_ict_timeout_d_event},
};

void __ict_load_fsm()
{
    // The row count comes from the array itself, so a new row needs no change here.
    __vsip_fsm_load(&ict_fsm, ict_fsm_transitions, VSIP_FSM_SLOTS, ict_rows, std::size(ict_rows));
}
void __ict_unload_fsm()
{
    __vsip_fsm_unload(&ict_fsm, ict_fsm_transitions, VSIP_FSM_SLOTS);
}
vsip_statemachine_t *__ict_get_fsm()
{
    return &ict_fsm;
}

// ---- context ---------------------------------------------------------------

int vsip_ict_set_destination(vsip_ict_t *ict, const char *destination, int port)
{
    if (!ict)
        return -1;
    // A null destination keeps the address and changes only the port. The port is cut to 16 bits,
    // so 70596 would become 5060.
    if (destination)
        vsip_set(ict->destination, destination);
    ict->port = (uint16_t)port;
    return 0;
}

int __vsip_ict_init(vsip_ict_t *ict, vsip_t *, vsip_message_t *invite)
{
    // An INVITE without a Via is refused before the context is touched; ict_create_ack could not
    // build an ACK from it either.
    if (!ict || !invite || !vsip_list_get(&invite->vias, 0))
        return -1;
    *ict = vsip_ict_t{};
    __vsip_timer_stop(&ict->timer_a_length, &ict->timer_a_start);
    __vsip_timer_stop(&ict->timer_d_length, &ict->timer_d_start);
    // A reliable transport delivers by itself, so timer A stays stopped and the INVITE is not
    // repeated.
    if (__vsip_transport_reliable(invite)) {
        ict->timer_d_length = 0;
    } else {
        ict->timer_a_length = 1000;
        __vsip_timer_start(&ict->timer_a_start, ict->timer_a_length);
        ict->timer_d_length = 64000;
    }
    char host[96];
    uint16_t port = 5060;
    vsip_request_destination(invite, host, sizeof host, &port);
    vsip_ict_set_destination(ict, host, port);
    // 64 times the first timer A length. It runs on every transport, as a missing answer must end
    // the wait in each case.
    ict->timer_b_length = 64000;
    __vsip_timer_start(&ict->timer_b_start, ict->timer_b_length);
    ict->valide = 1;
    return 0;
}

int __vsip_ict_free(vsip_ict_t *ict)
{
    if (!ict)
        return -1;
    *ict = vsip_ict_t{};
    return 0;
}

// Returns null outside ICT_CALLING, so leaving that state silences the timer without stopping it.
vsip_event_t *__vsip_ict_need_timer_a_event(vsip_ict_t *ict, state_t state, int transactionid)
{
    return ict && state == ICT_CALLING ? __vsip_timer_event(&ict->timer_a_start, TIMEOUT_A, transactionid)
                                       : nullptr;
}
vsip_event_t *__vsip_ict_need_timer_b_event(vsip_ict_t *ict, state_t state, int transactionid)
{
    return ict && state == ICT_CALLING ? __vsip_timer_event(&ict->timer_b_start, TIMEOUT_B, transactionid)
                                       : nullptr;
}
// Timer D counts only in ICT_COMPLETED, the state that ict_rcv_3456xx enters right after starting
// it.
vsip_event_t *__vsip_ict_need_timer_d_event(vsip_ict_t *ict, state_t state, int transactionid)
{
    return ict && state == ICT_COMPLETED ? __vsip_timer_event(&ict->timer_d_start, TIMEOUT_D, transactionid)
                                         : nullptr;
}

// ---- the ACK of a non-2xx final response (RFC 3261 17.1.1.3) ---------------

vsip_message_t *ict_create_ack(vsip_transaction_t *ict, vsip_message_t *response)
{
    // From, To, Call-ID and CSeq are taken from the response, whose To can carry a tag that the
    // INVITE lacked. The request URI, the top Via and the routes come from the INVITE. The result
    // belongs to the caller.
    if (!ict || !response || !ict->orig_request)
        return nullptr;
    vsip_message_t *invite = ict->orig_request;
    auto *ack = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    if (!ack)
        return nullptr;
    // Must come before the first use of fail, which hands the message to vsip_message_free.
    vsip_message_init(ack);
    auto fail = [&]() -> vsip_message_t * {
        vsip_message_free(ack);
        return nullptr;
    };
    if (vsip_from_clone(&response->from, &ack->from) != 0 || vsip_to_clone(&response->to, &ack->to) != 0 ||
        vsip_call_id_clone(&response->call_id, &ack->call_id) != 0 ||
        vsip_cseq_clone(&response->cseq, &ack->cseq) != 0)
        return fail();
    // Has to follow the clone, which brought in the method of the INVITE. "1 INVITE" becomes "1
    // ACK" with the number unchanged.
    vsip_cseq_set_method(&ack->cseq, "ACK");
    vsip_message_set_method(ack, "ACK");
    ack->status_code = 0;
    vsip_set(ack->sip_version, invite->sip_version);
    if (vsip_uri_clone(&invite->req_uri, &ack->req_uri) != 0)
        return fail();
    // Only the topmost Via is copied, as its branch lets the server match the ACK to the INVITE.
    auto *via = (vsip_via_t *)vsip_list_get(&invite->vias, 0);
    if (!via)
        return fail();
    auto *v = (vsip_via_t *)vsip_malloc(sizeof(vsip_via_t));
    if (!v)
        return fail();
    // Until the list has accepted it, the copy is not part of the ACK and needs its own release;
    // afterwards fail covers it.
    if (vsip_via_clone(via, v) != 0 || vsip_list_add(&ack->vias, v, -1) < 0) {
        vsip_via_free(v);
        return fail();
    }
    // The ACK must take the INVITE's whole route set or none at all.
    for (int i = 0; i < vsip_list_size(&invite->routes); ++i) {
        auto *route = (vsip_route_t *)vsip_list_get(&invite->routes, i);
        auto *r = (vsip_route_t *)vsip_malloc(sizeof(vsip_route_t));
        if (!r)
            return fail();
        if (vsip_route_clone(route, r) != 0 || vsip_list_add(&ack->routes, r, -1) < 0) {
            vsip_route_free(r);
            return fail();
        }
    }
    return ack;
}
