// The call API of the user-agent core: the requests and answers of an
// INVITE session, and the core's retries of a call's request after a
// redirect or a challenge. Build functions hand a new message to the
// caller; a send function takes the message it is given (queued on
// success, freed on every failure). All run in the SIP process's thread.
#pragma once

#include <cstddef>

#include "Global/records/ms_records.h"
#include "SIP/vua.h"

int vua_call_build_initial_invite(vsip_message_t **invite, const char *to, const char *from,
                                  const char *route, const char *subject, int aid, MEDIA_INFO *MInfoPtr);
// The new call's cid, or -1.
int vua_call_send_initial_invite(vsip_message_t *invite, int aid);
int vua_call_build_ack(int did, vsip_message_t **ack);
int vua_call_send_ack(int did, vsip_message_t *ack);
int vua_call_build_request(int jid, const char *method, vsip_message_t **request);
int vua_call_send_request(int jid, vsip_message_t *request, int aid);
int vua_call_build_refer(int did, const char *refer_to, vsip_message_t **request);
int vua_call_build_info(int did, vsip_message_t **request);
int vua_call_build_update(int did, vsip_message_t **request);
int vua_call_build_options(int did, vsip_message_t **request);
int vua_call_build_notify(int did, int subscription_status, vsip_message_t **request);
int vua_call_build_answer(int tid, int status, vsip_message_t **answer);
int vua_call_send_answer(int tid, int status, vsip_message_t *answer);
int vua_call_terminate(int cid, int did, int aid);
int vua_call_build_prack(int tid, vsip_message_t **prack);
int vua_call_send_prack(int tid, vsip_message_t *prack, int aid);
int vua_call_get_referto(int did, char *refer_to, size_t refer_to_len);

int vua_create_transaction(vua_call_t *jc, vua_dialog_t *jd, vsip_message_t *request, int aid);
int vua_create_cancel_transaction(vua_call_t *jc, vua_dialog_t *jd, vsip_message_t *request, int aid);
int _vua_call_transaction_find(int tid, vua_call_t **jc, vua_dialog_t **jd, vsip_transaction_t **tr);
int _vua_call_reuse_contact(vsip_message_t *invite, vsip_message_t *msg);
int _vua_call_redirect_request(vua_call_t *jc, vua_dialog_t *jd, vsip_transaction_t *out_tr);
int _vua_call_send_request_with_credential(vua_call_t *jc, vua_dialog_t *jd, vsip_transaction_t *out_tr);

// A call released before any answer: its first provisional answer is
// cancelled, a 2xx acknowledged and ended. 1 when the event was such an
// answer and has been dealt with here (call control already had 519).
int vua_call_finish_released(vua_event_t *event);
