// The stack's callbacks into the core and the transport dispatch.
#pragma once

#include "SIP/vua.h"

int vua_set_callbacks(vsip_t *stack);
// 0 sent (or a 101 left unsent), -1 failure.
int cb_snd_message(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int sock, int aid);
// 0 sent; -1 not printable; -2 the transport refused (UDP: not printable).
int cb_udp_snd_message(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int sock,
                       int aid);
int cb_tcp_snd_message(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int sock,
                       int aid);
int cb_tls_snd_message(vsip_transaction_t *tr, vsip_message_t *sip, char *host, uint16_t port, int sock,
                       int aid);
void vua_delete_early_dialog(vua_dialog_t *dialog);
int _vua_update_expires_according_to_contact(vua_reg_t *reg, vsip_transaction_t *tr, vsip_message_t *answer);
