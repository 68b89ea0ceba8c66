// Request and response builders of the user-agent core: every message it
// sends, with the device's header texts. Builders only build: the caller
// owns the new message (null on failure) and hands it to a transaction.
#pragma once

#include <cstdint>

#include "Global/records/CallRecords.h"
#include "SIP/vua.h"
#include "SipStack/sdp_message.h"

// Set by the subscription senders right before a SUBSCRIBE is built.
extern int CurSubMode;
extern int LineSeizeEvent;

// 15 lower-case hex digits, the first not 0 (tags, Call-ID numbers).
void vua_random_text15(char out[16]);
uint32_t via_branch_new_random();
int vua_generate_random(char *buf, int size);

void _vua_set_allow(vsip_message_t *msg);
int _vua_request_add_via(vsip_message_t *req, const char *transport, const char *addr, uint16_t port);
int _vua_dialog_add_contact(vsip_message_t *req, vsip_message_t *answer, int aid);

int generating_request_out_of_dialog(vsip_message_t **dest, const char *method, const char *to,
                                     const char *transport, const char *from, const char *proxy, int aid);
int generating_register(vsip_message_t **dest, const char *transport, const char *from, const char *registrar,
                        const char *contact, int expires, int aid);
int generating_publish(vsip_message_t **dest, const char *to, const char *from, const char *route, int aid);
int dialog_fill_route_set(vsip_dialog_t *dialog, vsip_message_t *req);
int _vua_build_request_within_dialog(vsip_message_t **dest, const char *method, vsip_dialog_t *dialog,
                                     const char *transport);
int generating_bye(vsip_message_t **dest, vsip_dialog_t *dialog, const char *transport);
int generating_cancel(vsip_message_t **dest, vsip_message_t *request);

int _vua_build_response_default(vsip_message_t **dest, vsip_dialog_t *dialog, int status,
                                vsip_message_t *request);
int complete_answer_that_establish_a_dialog(vsip_message_t *response, vsip_message_t *request, int aid);

int _vua_answer_invite_1xx(vua_call_t *call, vua_dialog_t *dialog, int status, vsip_message_t **answer);
int _vua_answer_invite_2xx(vua_call_t *call, vua_dialog_t *dialog, int status, vsip_message_t **answer);
int _vua_answer_invite_3456xx(vua_call_t *call, vua_dialog_t *dialog, int status, vsip_message_t **answer);
int _vua_default_answer_invite_1xx(vua_call_t *call, vua_dialog_t *dialog, int status);
int _vua_default_answer_invite_3456xx(vua_call_t *call, vua_dialog_t *dialog, int status);
int _vua_insubscription_answer_1xx(vua_notify_t *notify, vua_dialog_t *dialog, int status);
int _vua_insubscription_answer_3456xx(vua_notify_t *notify, vua_dialog_t *dialog, int status);

// The first body that parses as SDP, as a new record the caller frees with
// sdp_message_free; none when no body parses. Content-Type is not consulted.
sdp_message_t *vua_get_sdp_info(vsip_message_t *msg);
// The first "audio" (or "video") media, names compared ignoring case.
sdp_media_t *vua_get_audio_media(sdp_message_t *sdp);
sdp_media_t *vua_get_video_media(sdp_message_t *sdp);
// That media's first connection, else the session's; none without the media.
sdp_connection_t *vua_get_audio_connection(sdp_message_t *sdp);
sdp_connection_t *vua_get_video_connection(sdp_message_t *sdp);

// Session-Expires value: seconds and refresher (1 uac, 2 uas); 0 or -1.
int ParseSE(const char *text, uint16_t *seconds, uint16_t *refresher);
// The leading number of a Min-SE value; always 0.
int ParseMinSE(const char *text, uint16_t *seconds);
// The session timer a request or answer sets, as call control keeps it: the
// Session-Expires period (0 taken as 180) and refresher, half the period as
// the refresh time and as Min-SE unless a Min-SE header gives it. False, the
// record untouched, without a Session-Expires that parses.
bool ReadSessionTimer(const vsip_message_t *m, SESSION_INFO *info);
