// Finished server transactions outside any dialog, kept only as what they
// need to answer a retransmitted request: its key and the final answer's
// text. The transaction itself (its request, its answer records and their
// pool) is freed as soon as its final answer is out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "SIP/vua.h"

// Takes the place of a completed non-INVITE server transaction with a final
// answer: 0 when kept (the caller frees the transaction), -1 when it must
// stay whole.
int vua_answered_keep(vsip_transaction_t *tr);
// A retransmitted request of a kept transaction: its answer is sent again
// to where the request came from; 1 then (the caller frees the event).
int vua_answered_resend(const vsip_message_t *req, uint32_t ip, uint16_t port, int aid);
// Drops what is past the time its transaction would have ended.
void vua_answered_expire();
void vua_answered_clear();
size_t vua_answered_count();
