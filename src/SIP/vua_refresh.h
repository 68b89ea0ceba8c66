// The core's periodic work after every stack pass: refreshing
// registrations and subscriptions before they lapse, resending challenged
// requests with credentials and following redirections, and resending a
// 200 to an INVITE until its ACK comes. Each periodic operation acts at
// most once per second of the stack's clock.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"
#include "SIP/vua.h"

void vua_automatic_refresh();
void vua_automatic_action();
void vua_retransmit_lost200ok();

// 401/407: credential retry; 3xx: redirect; 1 for any other answer.
int vua_default_action(vua_event_t *event);
int vua_retry_with_auth(vua_event_t *event);
int _vua_retry_with_auth(vua_dialog_t *dialog, vsip_transaction_t **slot, int *retry);
int _vua_redirect(vua_event_t *event);

// A new branch, the account's signalling address and port in the top Via.
int vua_update_top_via(vsip_message_t *msg, int aid);

// The call API's retries and redirect (filled by the call requests).
// clang-format off
#define VUA_CALL_RETRY_HOOKS_SLOTS(X) \
    X(_vua_call_send_request_with_credential, int(vua_call_t *call, vua_dialog_t *dialog, vsip_transaction_t *tr)) \
    X(_vua_call_redirect_request, int(vua_call_t *call, vua_dialog_t *dialog, vsip_transaction_t *tr)) \
    X(_vua_call_transaction_find, int(int tid, vua_call_t **call, vua_dialog_t **dialog, vsip_transaction_t **tr))
HOOK_TABLE(VuaCallRetryHooks, VUA_CALL_RETRY_HOOKS_SLOTS);
// clang-format on
extern VuaCallRetryHooks gVuaCallRetryHooks;

// Tests: both once-per-second guards as at start.
void vua_refresh_reset();
