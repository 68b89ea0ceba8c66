// The core's requests outside INVITE sessions: REGISTER, SUBSCRIBE (with
// its refresh and credential resend), the NOTIFY resend, MESSAGE, REFER
// and the publication records. Each send makes a non-INVITE client
// transaction of the account, queues the request and wakes the SIP
// process; a send given a request frees it when it fails.
#pragma once

#include "SIP/vua.h"

// Registration.
int vua_register_build_initial_register(const char *from, const char *registrar, const char *contact,
                                        int expires, vsip_message_t **reg, int aid);
int vua_register_send_register(int rid, vsip_message_t *reg);
int vua_register_remove(int rid);
int vua_register_set_aid(int rid, int aid);
vua_reg_t *vua_reg_find(int rid);
// The next REGISTER of the registration, a copy of the last one.
int _vua_register_build_register(vua_reg_t *reg, vsip_message_t **out);

// Subscriptions.
int vua_subscribe_build_initial_request(vsip_message_t **sub, const char *to, const char *from,
                                        const char *route, const char *event, int expires, int aid);
int vua_subscribe_send_initial_request(vsip_message_t *sub, int aid);
int vua_subscribe_send_request_without_interval(vsip_message_t *sub, int aid);
int vua_subscribe_build_refresh_request(int did, vsip_message_t **sub);
int vua_subscribe_send_refresh_request(int did, vsip_message_t *sub);
int _vua_subscribe_send_request_with_credential(vua_subscribe_t *sub, vua_dialog_t *dialog,
                                                vsip_transaction_t *tr, int fresh);
int _vua_subscribe_transaction_find(int tid, vua_subscribe_t **sub, vua_dialog_t **dialog,
                                    vsip_transaction_t **tr);
// The initial SUBSCRIBE answered 3xx sent again to the answer's Contact, at
// most twice more (the credential resends count with it): 0, or -1 when it
// cannot be followed.
int _vua_subscribe_redirect_request(vua_subscribe_t *sub, vsip_transaction_t *tr);
int vua_subscribe_remove(int did);

// Incoming subscriptions (notifications).
int _vua_insubscription_transaction_find(int tid, vua_notify_t **notify, vua_dialog_t **dialog,
                                         vsip_transaction_t **tr);
int _vua_insubscription_send_request_with_credential(vua_notify_t *notify, vua_dialog_t *dialog,
                                                     vsip_transaction_t *tr);

// MESSAGE (the answers are in vua_translate.h) and REFER outside a dialog.
int vua_message_build_request(vsip_message_t **req, const char *method, const char *to, const char *from,
                              const char *route, int aid);
int vua_message_send_request(vsip_message_t *req, int aid);
int vua_refer_build_request(vsip_message_t **refer, const char *refer_to, const char *from, const char *to,
                            const char *proxy, int aid);
int vua_refer_send_request(vsip_message_t *refer, int aid);

// Publication records.
int _vua_pub_init(vua_pub_t **pub, const char *aor, const char *expires);
void _vua_pub_free(vua_pub_t *pub);
int _vua_pub_find_by_aor(vua_pub_t **pub, const char *aor);
int _vua_pub_find_by_tid(vua_pub_t **pub, int tid);
int _vua_pub_update(vua_pub_t **pub, vsip_transaction_t *tr, vsip_message_t *answer);

// Shared by the senders of the core. A heap copy of the message, none when
// the copy fails.
vsip_message_t *vua_message_copy(const vsip_message_t *m);
// The message queued on the transaction as an outgoing event: 0, or -1 with
// the message still the caller's.
int vua_transaction_queue(vsip_transaction_t *tr, vsip_message_t *msg);
// An answer queued on its server transaction and the SIP process woken: 0,
// or -1 with the answer freed.
int vua_answer_queue(vsip_transaction_t *tr, vsip_message_t *answer);
// A new client transaction filed (in the dialog's list, or the global one
// without a dialog), the message queued on it and the SIP process woken:
// 0, or -1 with the message freed (the transaction stays filed and ends
// unsent).
int vua_transaction_start(vsip_transaction_t *tr, vsip_message_t *msg, vua_dialog_t *dialog);
// Every credential header of the list removed and freed.
void vua_drop_credentials(vsip_list_t *list);
// Sending a transaction's request again: a copy that has a top Via and a
// CSeq (none otherwise, traced), then moved on with CSeq + 1 (and the
// dialog's local CSeq) and a new top Via for the account: 0, or -1 with the
// copy freed.
vsip_message_t *vua_resend_copy(const vsip_transaction_t *tr);
// A redirected request's copy aimed at the first Contact of the 3xx the
// device can reach (no transport, UDP or TCP): 0, or -1 when none is.
int vua_resend_retarget(vsip_message_t *copy, const vsip_message_t *answer);
int vua_resend_renumber(vsip_message_t *copy, vua_dialog_t *dialog, int aid);
// The resend's transaction nt takes the place of tr: as the owner's main
// transaction when tr is *main (tr then ownerless in the global list), else
// in the dialog's list, else in the global list; the copy is queued on it
// and the SIP process woken: 0, or -1 with the copy freed.
int vua_resend_queue(vsip_transaction_t *tr, vsip_transaction_t *nt, vsip_message_t *copy,
                     vsip_transaction_t **main, vua_dialog_t *dialog);

// Shared with the periodic work: a state that counts as ended.
bool vua_transaction_ended(const vsip_transaction_t *tr);
// The transport text of a new request of the account: "TLS", "TCP" or "UDP".
const char *vua_account_transport(int aid);
