// NOTIFYs by their Event, received MESSAGEs, the instant messages the
// device sends, and the message-waiting state of the accounts.
#include "SIP/sip_notify.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "BSP/board.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "Global/text/ascii.h"
#include "PSTN/l2_hooks.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"
#include "phone/ext_board.h"

namespace
{

// Acts on received NOTIFYs and MESSAGEs and sends the device's own instant messages.
// SipGetNotifyMsgInfo lowers the Event value, checks the sender of server-only events outside a
// dialog, and picks a handler by prefix. Message waiting updates flags, text and LED; REFER
// progress, talk and hold become records for CallCtlPro; check-sync and reboot start provisioning;
// feature events change the configuration. Records for CallCtlPro and LCMEntry pass through this
// one function, which drops them while no Send hook is set.
void send_to(const char *process, WORD16 id, const void *data, WORD16 len)
{
    if (gSipTuHooks.Send)
        gSipTuHooks.Send(process, id, data, len);
}

// Copies the first body by its stored length, so the body needs no terminator. On false, out is
// left as it was; an empty body still gives true.
bool body_of(vsip_message_t *m, std::string *out)
{
    vsip_body_t *b = nullptr;
    if (!m || vsip_message_get_body(m, 0, &b) < 0 || !b || !b->body)
        return false;
    out->assign(b->body, b->length);
    return true;
}

// The text after `word` and one more character, leading white space skipped.
std::string value_after(const std::string &s, size_t at, size_t wordlen)
{
    // The extra character is the colon. For "messages-waiting: yes" at 0 with length 16, p starts
    // at 17, skips the space and gives "yes" and all that follows it, not just that line.
    size_t p = at + wordlen + 1;
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t'))
        ++p;
    return p < s.size() ? s.substr(p) : std::string();
}

int message_summary(vua_event_t *e)
{
    std::string body;
    if (!body_of(e->request, &body))
        return -1;
    body = AsciiLower(body);
    // Stored before the waiting line is looked for, so the text is updated even when that line is
    // missing and -1 is returned.
    if (const size_t vm = body.find("voice-message"); vm != std::string::npos)
        SetVoiceMessageInfoStr(e->aid, value_after(body, vm, 13).c_str());
    const size_t mw = body.find("messages-waiting");
    if (mw == std::string::npos)
        return -1;
    // Only a prefix is compared, because the value runs on to the end of the body.
    if (value_after(body, mw, 16).rfind("yes", 0) == 0) {
        SetMWIFlag(e->aid, 1);
        ReqMsgLedFlash(1, 5);
        zv_printf("SIP: aid %d has new msg\n", e->aid);
        zv_syslog(6, "SIP: aid %d has new msg", e->aid);
        SendVoiceMailFlag2LCM(1);
    } else {
        SetMWIFlag(e->aid, 0);
        // The account's own flag is cleared first, so this asks about the others. If accounts 0
        // and 2 had mail and 0 reads its last, the result is 2 and the LED stays on.
        if (HaveVoiceMail() == -1) {
            StopMsgLedFlash();
            SetMSGLedStatus(0);
            SendVoiceMailFlag2LCM(0);
        }
    }
    return 0;
}

// Looks for status codes and words anywhere in the lowered body and passes on one of three codes.
// Progress that fits none of the tests, such as 486, sends nothing and still returns 0.
int refer_progress(vua_event_t *e)
{
    std::string body;
    if (!body_of(e->request, &body))
        return -1;
    body = AsciiLower(body);
    zv_printf("SIP: aid %d sipfrag %s\n", e->aid, body.c_str());
    zv_syslog(6, "SIP: aid %d sipfrag %s", e->aid, body.c_str());
    auto has = [&](const char *t) { return body.find(t) != std::string::npos; };
    if (has("200") && has("ok"))
        SipSendNotify2CallCtl(e, 200);
    else if ((has("100") && has("trying")) || ((has("180") || has("183")) && has("ringing")))
        SipSendNotify2CallCtl(e, 100);
    else if (has("404") || has("408"))
        SipSendNotify2CallCtl(e, 400);
    return 0;
}

int feature_event(vua_event_t *e)
{
    const vsip_content_type_t &ct = e->request->content_type;
    if (!ct.type[0])
        return 0;
    if (AsciiLower(ct.subtype) != "x-as-feature-event+xml")
        return -1;
    std::string body;
    if (!body_of(e->request, &body))
        return -1;
    // GetNotifyAFEBodyType lowers its argument in place, so it gets a copy.
    std::string copy = body;
    const int kind = GetNotifyAFEBodyType(copy.data());
    const std::string low = AsciiLower(body);
    ST_FEATURE f{};
    // The kinds are indexes into kKinds: 1 is a forwarding event, 3 a do-not-disturb event.
    if (kind == 1) {
        const size_t t = low.find("forwardingtype");
        if (t == std::string::npos)
            return -1;
        std::string type = low.substr(t + 15);
        // Cuts the value at the closing tag: "forwardbusy</forwardingtype>" becomes "forwardbusy".
        type = type.substr(0, type.find('<'));
        if (type == "forwardimmediate")
            f.featureType = TYPE_FEATURE_CFA;
        else if (type == "forwardnoans")
            f.featureType = TYPE_FEATURE_CFN;
        else if (type == "forwardbusy")
            f.featureType = TYPE_FEATURE_CFB;
        else
            return 0;
        // The search starts at the type, so a "true" earlier in the body does not count. Without
        // one after it the feature is set to off.
        f.Feturekey = low.find("true", t) != std::string::npos ? 1 : 0;
    } else if (kind == 3) {
        const size_t t = low.find("donotdisturbon");
        f.featureType = TYPE_FEATURE_DND;
        f.Feturekey = t != std::string::npos && low.find("true", t) != std::string::npos ? 1 : 0;
    } else {
        // The other known kinds are accepted without action; a body of no known kind is an error.
        return kind < 0 ? -1 : 0;
    }
    SetNotifyMsgFeatureInfo2Cfg(&f, e->aid);
    return 0;
}

// Events that act for the account's server: outside a dialog only from
// its current or failover address.
bool from_account_server(const vua_event_t *e)
{
    if (e->aid < 0 || e->aid >= 8)
        return false;
    vsip_transaction_t *tr = nullptr;
    // The sender's address is known only through the transaction, so without one the event is
    // refused.
    if (vua_transaction_find(e->tid, &tr) != 0 || !tr)
        return false;
    const AccountInfoStruct &a = AccountInfo[e->aid];
    // An unset server address is 0, so a peer address of 0 must be ruled out or the two would
    // match.
    return tr->wPeerIP != 0 && (tr->wPeerIP == a.wSSIPAddr || tr->wPeerIP == a.wSSIPAddr_Fail);
}

// Compares prefixes, so "check-sync;reboot=true" is covered by "check-sync". An event added to
// SipGetNotifyMsgInfo that must come from the server needs its prefix here too.
bool server_only(const std::string &ev)
{
    for (const char *p : {"talk", "hold", "check-sync", "reboot", "as-feature-event"})
        if (ev.rfind(p, 0) == 0)
            return true;
    return false;
}

void provision_now()
{
    L2AutoProvisionRightNow();
}

} // namespace

// Gives 0 when the event was handled, -1 when the Event is missing or unknown or its handler
// fails, and SIP_NOTIFY_FORBIDDEN for a refused sender.
int SipGetNotifyMsgInfo(vua_event_t *e)
{
    if (!e || !e->request)
        return -1;
    const char *event = vsip_message_header_value(e->request, "event");
    if (!event)
        return -1;
    const std::string ev = AsciiLower(event);
    zv_printf("SIP: NOTIFY Event: %s\n", ev.c_str());
    if (e->type == VUA_MESSAGE_NEW && server_only(ev) && !from_account_server(e)) {
        zv_printf("SIP: aid %d NOTIFY %s not from the account's server, refused\n", e->aid, ev.c_str());
        return SIP_NOTIFY_FORBIDDEN;
    }
    if (ev.rfind("message-summary", 0) == 0)
        return message_summary(e);
    if (ev.rfind("refer", 0) == 0)
        return refer_progress(e);
    if (ev.rfind("talk", 0) == 0) {
        SipSendNotify2CallCtl(e, 900);
        return 0;
    }
    if (ev.rfind("hold", 0) == 0) {
        SipSendNotify2CallCtl(e, 910);
        return 0;
    }
    // The two forms with a reboot parameter must be tested before plain "check-sync", whose prefix
    // matches them both; otherwise reboot=false would restart the device.
    if (ev.rfind("check-sync;reboot=false", 0) == 0) {
        provision_now();
        zv_printf("SIP: Need Auto Provisioning Right Now!!!\n");
        return 0;
    }
    if (ev.rfind("check-sync;reboot=true", 0) == 0) {
        provision_now();
        NEED_REBOOT(4);
        return 0;
    }
    if (ev.rfind("check-sync", 0) == 0) {
        zv_printf("FOR BroadSoft Debug:enter SipGetNotifyMsgInfo:reboot");
        provision_now();
        NEED_REBOOT(2);
        return 0;
    }
    if (ev.rfind("reboot", 0) == 0) {
        zv_printf("SIP: ###### FreePBX End Point Configuration Manager NOTIFY reboot!!!!!!\n");
        provision_now();
        NEED_REBOOT(4);
        return 0;
    }
    if (ev.rfind("as-feature-event", 0) == 0)
        return feature_event(e);
    return -1;
}

// Turns a code into a record for call control. 100, 200 and 400 stand for REFER progress, while
// 900 and 910 are internal numbers for talk and hold. Other codes do nothing.
void SipSendNotify2CallCtl(vua_event_t *e, int code)
{
    if (!e)
        return;
    P_CS_NOTIFY_Struct rec{};
    // A phone reports channel 0; on other devices the channel is the account number.
    rec.PhyInfo.Chn = static_cast<WORD16>(IsPhone ? 0 : e->aid);
    rec.PhyInfo.Line = 0;
    rec.SipInfo = {e->tid, e->cid, e->did, e->aid};
    switch (code) {
    case 100:
        send_to("CallCtlPro", EV_CALL_NOTIFY_100, &rec, sizeof rec);
        break;
    case 200:
        send_to("CallCtlPro", NOTIFY_200, &rec, sizeof rec);
        break;
    case 400:
        send_to("CallCtlPro", EV_CALL_NOTIFY_FAIL, &rec, sizeof rec);
        break;
    case 900: {
        if (!IsPhone)
            break;
        // This event carries the longer set-up record instead of the notify record, so sender and
        // receiver must agree on the type for each event.
        P_CS_SETUP_Struct setup{};
        setup.PhyInfo = rec.PhyInfo;
        setup.SipInfo = rec.SipInfo;
        zv_printf("SIP: aid %d Rev NOTIFY(talk), auto-answer\n", e->aid);
        zv_syslog(6, "SIP: aid %d Rev NOTIFY(talk), auto-answer", e->aid);
        send_to("CallCtlPro", EV_CALL_NOTIFY_TALK, &setup, sizeof setup);
        break;
    }
    case 910:
        zv_printf("SIP: aid %d Rev NOTIFY(hold)\n", e->aid);
        send_to("CallCtlPro", EV_CALL_NOTIFY_HOLD, &rec, sizeof rec);
        break;
    default:
        break;
    }
}

// Lowers the caller's buffer in place and returns the index of the first name found. feature_event
// relies on indexes 1 and 3, so new names belong at the end of the table, with the loop bound
// raised to match.
int GetNotifyAFEBodyType(char *body)
{
    if (!body)
        return -1;
    vsip_tolower(body);
    static const char *const kKinds[] = {"setforwarding",       "forwardingevent",   "setdonotdisturb",
                                         "donotdisturbevent",   "setagentstate",     "agentloggedonevent",
                                         "agentloggedoffevent", "agentnotreadyevent"};
    for (int i = 0; i < 8; ++i)
        if (std::strstr(body, kKinds[i]))
            return i;
    return -1;
}

int SipGetMessageInfo(vua_event_t *e)
{
    if (!e || !e->request)
        return -1;
    std::string body;
    if (!body_of(e->request, &body) || body.empty())
        return -1;
    // Longer texts are cut to 39, 31 and 255 characters, each leaving room for the terminator.
    char number[40], name[32], msg[256];
    std::snprintf(number, sizeof number, "%.39s", e->request->from.url.username);
    std::snprintf(name, sizeof name, "%.31s", e->request->from.displayname);
    std::snprintf(msg, sizeof msg, "%.255s", body.c_str());
    AddNewIM(number, msg);
    zv_printf("SIP: aid %d Receive MESSAGE: %s\n", e->aid, msg);
    zv_syslog(6, "SIP: aid %d Receive MESSAGE: %s", e->aid, msg);
    return 0;
}

// Account 255 asks for the first available one. The target URI is written into the account's own
// To field, so each message overwrites the last one's.
int SipSendIM(LCMSendIMStruct *im)
{
    if (!im)
        return -1;
    int aid = im->aid == 255 ? GetFirstAvaliableAid() : im->aid;
    if (aid < 0 || aid >= AidNums || aid >= 8)
        return -1;
    AccountInfoStruct &a = AccountInfo[aid];
    char number[sizeof im->PhoneNumber + 1];
    // The precision stops the read at the field's size, so a number that fills the field without a
    // terminator is still read correctly.
    std::snprintf(number, sizeof number, "%.*s", static_cast<int>(sizeof im->PhoneNumber), im->PhoneNumber);
    std::memset(a.To, 0, sizeof a.To);
    std::snprintf(a.To, sizeof a.To, CfgGetUserIsPhone(aid) ? "<sip:%s@%s:%u;user=phone>" : "<sip:%s@%s:%u>",
                  number, a.SIPServer, static_cast<unsigned>(a.SSSipPort_P));
    vsip_message_t *req = nullptr;
    if (vua_message_build_request(&req, "MESSAGE", a.To, a.From, nullptr, aid) != 0) {
        zv_printf("SIP: SendIM message_build_request fail\n");
        return -1;
    }
    char text[256];
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof im->msg - 1), im->msg);
    vsip_message_set_content_type(req, "text/plain");
    vsip_message_set_body(req, text, std::strlen(text));
    zv_printf("SIP: send SMS:\r\n%s\r\n", text);
    zv_syslog(6, "SIP: send SMS:\r\n%s\r\n", text);
    if (vua_message_send_request(req, aid) != 0) {
        zv_printf("SIP: SMS message_send_request fail\n");
        zv_syslog(3, "SIP: SMS message_send_request fail");
        return -1;
    }
    return 0;
}

void ReqSendIMCallBack(const LCMSendIMStruct *m)
{
    // The record crosses to the SIP process as raw bytes and is read back there by its size, so a
    // change of layout should not pass unnoticed.
    static_assert(sizeof(LCMSendIMStruct) == 300);
    if (m)
        TPMsg(ReqSendIMEvent, m, sizeof *m, SIPProPID);
}

void SetMWIFlag(int aid, int flag)
{
    if (aid >= 0 && aid < 8)
        MWIFlag[aid] = flag;
}

int GetMWIFlag(int aid)
{
    return aid >= 0 && aid < 8 ? MWIFlag[aid] : 0;
}

// Returns the lowest account with mail. Account 0 is a valid result, so callers must compare with
// -1.
int HaveVoiceMail()
{
    for (int aid = 0; aid < AidNums && aid < 8; ++aid)
        if (MWIFlag[aid])
            return aid;
    return -1;
}

void SetVoiceMessageInfoStr(int aid, const char *text)
{
    if (aid < 0 || aid >= 8)
        return;
    // Cleared first, so a null text simply empties the entry.
    std::memset(MWIInfoStr[aid], 0, sizeof MWIInfoStr[aid]);
    if (text)
        std::snprintf(MWIInfoStr[aid], sizeof MWIInfoStr[aid], "%.63s", text);
}

const char *GetVoiceMessageInfoStr(int aid)
{
    return aid >= 0 && aid < 8 ? MWIInfoStr[aid] : nullptr;
}

void SendVoiceMailFlag2LCM(int flag)
{
    // Fixes the payload at four bytes whatever the size of int.
    const int32_t f = flag;
    send_to("LCMEntry", EV_LCM_VOICEMAIL_FLAG, &f, sizeof f);
}
