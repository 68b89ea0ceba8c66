// Incoming messages that match no transaction: what they belong to, the
// answers the core gives alone, and the clean-up of finished records.
#pragma once

#include "SIP/vua.h"

// Takes the event.
void vua_process_newrequest(vsip_event_t *evt, int sock, uint32_t peer, uint16_t port);
// Takes the event and frees it.
void vua_process_response_out_of_transaction(vsip_event_t *evt);

void vua_release_terminated_calls();
void vua_release_terminated_registrations();
void vua_release_unused_transactions();

void vua_send_default_answer(vua_dialog_t *dialog, vsip_transaction_t *tr, vsip_event_t *evt, int status,
                             const char *reason, const char *warning);
int cancel_match_invite(vsip_transaction_t *invite, vsip_message_t *cancel);
int vua_match_notify_for_subscribe(vua_subscribe_t *sub, vsip_message_t *notify);

// The status a new request is refused with before anything else reads it
// (505 another version, 400 a broken start line, CSeq or INVITE without
// Contact, 416 a scheme the device does not speak, 415 a body that is not
// SDP, 420 an extension it does not know), 0 to take it. For 420,
// unsupported holds the option tags refused. ACK is never refused.
int vua_request_refusal(const vsip_message_t *req, char *unsupported, size_t unsupported_size);

// -1 when the request must be refused with 420 (option then holds the
// Require value), 0 otherwise.
int CheckRequireHeader(vsip_message_t *request, char *option, int option_len);
