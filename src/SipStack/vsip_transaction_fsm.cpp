// What the four transaction state machines share: the transition lookup,
// timers, sending and termination.
#include "SipStack/vsip_transaction_fsm.h"

// Looks up and runs the transition for an event in a given state, builds and clears the linked
// transition lists, and provides the timer, send and terminate steps the machines share. Lookup is
// a linear walk, and the first match wins. Sending goes through the callback in the transaction's
// stack object and returns its result, or -1 when there is none to call.
transition_t *fsm_findmethod(type_t type, state_t state, vsip_statemachine_t *machine)
{
    if (!machine)
        return nullptr;
    for (transition_t *t = machine->transitions; t; t = t->next)
        if (t->type == type && t->state == state)
            return t;
    return nullptr;
}

int fsm_callmethod(type_t type, state_t state, vsip_statemachine_t *machine, void *sipevent,
                   void *transaction)
{
    transition_t *t = fsm_findmethod(type, state, machine);
    // An event that the current state does not expect ends here: nothing runs and the state stays
    // as it was.
    if (!t || !t->method)
        return -1;
    t->method((vsip_transaction_t *)transaction, (vsip_event_t *)sipevent);
    return 0;
}

void __vsip_fsm_load(vsip_statemachine_t *machine, transition_t *slots, size_t nslots,
                     const vsip_fsm_row *rows, size_t nrows)
{
    machine->transitions = nullptr;
    // Rows beyond nslots are not loaded, so a table must fit its slots.
    for (size_t i = 0; i < nrows && i < nslots; ++i) {
        transition_t *t = &slots[i];
        *t = transition_t{rows[i].state, rows[i].type, rows[i].method, machine->transitions, nullptr};
        // Linking at the front reverses the table: rows 0, 1, 2 are searched as 2, 1, 0, so of two
        // rows with the same state and type the later one is found.
        if (machine->transitions)
            machine->transitions->parent = t;
        machine->transitions = t;
    }
}

void __vsip_fsm_unload(vsip_statemachine_t *machine, transition_t *slots, size_t nslots)
{
    machine->transitions = nullptr;
    for (size_t i = 0; i < nslots; ++i)
        slots[i] = transition_t{};
}

int __vsip_transport_reliable(const vsip_message_t *request)
{
    auto *via = (vsip_via_t *)vsip_list_get(&request->vias, 0);
    // Without a Via the transport counts as unreliable.
    if (!via)
        return 0;
    const char *p = via->protocol;
    return vsip_strcasecmp(p, "TCP") == 0 || vsip_strcasecmp(p, "TLS") == 0 ||
           vsip_strcasecmp(p, "SCTP") == 0;
}

void __vsip_timer_start(struct timeval *start, int length)
{
    vsip_gettime(start);
    add_gettimeofday(start, length);
}

void __vsip_timer_stop(int *length, struct timeval *start)
{
    *length = -1;
    start->tv_sec = -1;
    start->tv_usec = 0;
}

vsip_event_t *__vsip_timer_event(const struct timeval *start, type_t type, int transactionid)
{
    struct timeval now;
    vsip_gettime(&now);
    return vsip_timer_due(start, &now) ? __vsip_event_new(type, transactionid) : nullptr;
}

void __vsip_keep_response(vsip_transaction_t *tr, vsip_event_t *evt)
{
    // The old response is freed first, so the event must not carry the very message already kept.
    vsip_message_free(tr->last_response);
    tr->last_response = evt->sip;
}

int __vsip_send_to(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port)
{
    if (!tr->config || !tr->config->cb_send_message)
        return -1;
    return tr->config->cb_send_message(tr, sip, host, port, tr->out_socket, tr->aid);
}

int __vsip_send_response(vsip_transaction_t *tr, vsip_message_t *response)
{
    char host[96];
    uint16_t port;
    if (!vsip_list_get(&response->vias, 0))
        return -1;
    vsip_response_copy_destination(response, host, &port);
    return __vsip_send_to(tr, response, host, port);
}

void __vsip_transaction_terminate(vsip_transaction_t *tr, state_t terminated, int kill_type)
{
    // The state is set first so that the kill callback sees the transaction as terminated.
    __vsip_transaction_set_state(tr, terminated);
    __vsip_kill_transaction_callback(kill_type, tr);
}

// With first3xx VSIP_IST_STATUS_3XX_SENT (19), status 503 gives 21, VSIP_IST_STATUS_5XX_SENT.
int __vsip_report_by_status(int status, int first3xx)
{
    if (status >= 300 && status <= 399)
        return first3xx;
    if (status >= 400 && status <= 499)
        return first3xx + 1;
    if (status >= 500 && status <= 599)
        return first3xx + 2;
    return first3xx + 3;
}
