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

// Shared with the periodic work: a state that counts as ended.
bool vua_transaction_ended(const vsip_transaction_t *tr);
// The transport text of a new request of the account: "TLS", "TCP" or "UDP".
const char *vua_account_transport(int aid);
