// What the files of the SIP process's calls share: header and field
// helpers, the call's legs and the replies to call control.
#pragma once

#include <cstddef>
#include <string>

#include "Global/records/CallRecords.h"
#include "Global/build_profile.h"
#include "SIP/vua.h"
#include "SIP/vua_translate.h"

namespace sipcall
{

// Cut to the field.
void cut(char *dst, size_t size, const char *src);
template <size_t N> void copy(char (&dst)[N], const char *src)
{
    cut(dst, N, src);
}

bool aid_ok(int aid);
template <class R> void fill_ids(R &rec, const vua_event_t *e)
{
    rec.PhyInfo.Chn = static_cast<WORD16>(IsPhone ? 0 : e->aid);
    rec.PhyInfo.Line = 0;
    rec.SipInfo.tid = e->tid;
    rec.SipInfo.cid = e->cid;
    rec.SipInfo.did = e->did;
    rec.SipInfo.aid = e->aid;
}

// 0 when call control has the record.
template <class R> int send_call(WORD16 id, const R &rec)
{
    return gSipTuHooks.Send ? gSipTuHooks.Send("CallCtlPro", id, &rec, sizeof rec) : -1;
}

// A new call call control never heard of (its queue is full) is refused
// at once, never left ringing without an answer.
void refuse_unqueued(vua_event_t *e, const char *process = "CallCtlPro");

// Whether less than a quarter of our own queue is free (an unknown count,
// outside the process, is not short).
bool queue_short();
void refuse(vua_event_t *e, int status, const char *hvalue = nullptr, bool report = true);
bool has_alert_info(const vsip_message_t *m);
std::string alert_info_text(const vsip_message_t *m);

// The call, its stack dialog and the last INVITE with its request.
struct Leg {
    vua_call_t *jc = nullptr;
    vua_dialog_t *jd = nullptr;
    vsip_dialog_t *d = nullptr;
    vsip_transaction_t *inv = nullptr;
};

bool leg_of(int did, Leg *l);

// "host" followed directly by the port digits unless the port is none, 0 or 5060.
void host_and_port(char *out, size_t size, const vsip_uri_t &u);
void unquoted(char *out, size_t size, const char *name);
int chn_of(int aid);

// The local media of the account's current termination, for SDP.
bool local_media(int aid, MEDIA_INFO *m);
int set_sdp_body(vsip_message_t *m, MEDIA_INFO *media, int aid, int kind);

// Adds the tokens to the first header of that name, or a new header.
void add_tokens(vsip_message_t *m, const char *name, const char *tokens);
void reply_ids(WORD16 id, const PHY_INFO &phy, const SIP_INFO &sip);

} // namespace sipcall
