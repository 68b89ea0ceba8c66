// Private to the four transaction state machines.
#pragma once

#include "SipStack/vsip_transaction.h"

#include <iterator>

struct vsip_fsm_row {
    state_t state;
    type_t type;
    void (*method)(vsip_transaction_t *, vsip_event_t *);
};

// Every table has room for this many transitions.
constexpr size_t VSIP_FSM_SLOTS = 16;

// Writes the rows into the slots, each linked at the front of the list.
void __vsip_fsm_load(vsip_statemachine_t *machine, transition_t *slots, size_t nslots,
                     const vsip_fsm_row *rows, size_t nrows);
void __vsip_fsm_unload(vsip_statemachine_t *machine, transition_t *slots, size_t nslots);

// A new timer event of the type when the timer is due now, else none.
vsip_event_t *__vsip_timer_event(const struct timeval *start, type_t type, int transactionid);

// The report for a 300..699 status, from the kind's 3xx report on
// (3xx, 4xx, 5xx, then 6xx for anything else).
int __vsip_report_by_status(int status, int first3xx);
