// The account's subscriptions: which SUBSCRIBEs it sends, the tables that
// tie each subscription to its key or account, and forgetting one that the
// server refused or ended.
#include "SIP/sip_subscribe.h"

#include <cstdio>
#include <cstring>

#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "SIP/vua_requests.h"

namespace
{

// The range tests come first so that short-circuiting keeps an out-of-range aid away from the two
// configuration getters. The senders below index AccountInfo and the per-account id tables with
// the same aid, so each of them asks this before touching either.
bool account_usable(int aid)
{
    return aid >= 0 && aid < AidNums && aid < 8 && CfgGetAccountActive(aid) != 0 &&
           CfgGetAccountValide(aid) != 0;
}

// Minutes become the seconds that the Expires of a SUBSCRIBE carries, so 60 gives 3600. aid is
// used as an index unchecked; callers pass account_usable first.
int expires_of(int aid)
{
    return AccountInfo[aid].RegExpirationMinutes * 60;
}

// "<sip:%s@%s:%u>" of a user at the account's server.
void user_to(char *out, size_t size, const char *user, int aid)
{
    std::snprintf(out, size, "<sip:%s@%s:%u>", user, AccountInfo[aid].SIPServer,
                  static_cast<unsigned>(AccountInfo[aid].SSSipPort_P));
}

void named_to(char *out, size_t size, const char *name, const char *user, int aid)
{
    std::snprintf(out, size, "\"%s\"<sip:%s@%s:%u>", name, user, AccountInfo[aid].SIPServer,
                  static_cast<unsigned>(AccountInfo[aid].SSSipPort_P));
}

const char *caller_name(int aid)
{
    return AccountInfo[aid].UserCallerName;
}

// Builds and sends one refreshed SUBSCRIBE: the new id, -1 when it was not
// sent, -2 when it was not built.
int subscribe(int aid, int mode, const char *to, const char *event)
{
    // The mode is a global, not an argument of the builder, so it is set before the build and
    // stays set afterwards. Callers here pass 1 for BLF, 3 for the BLF list, 5 for the shared
    // line, 6 for message waiting, or the configured mode of a multi key.
    CurSubMode = mode;
    vsip_message_t *sub = nullptr;
    if (vua_subscribe_build_initial_request(&sub, to, AccountInfo[aid].RegFrom, nullptr, event,
                                            expires_of(aid), aid) != 0)
        return -2;
    // Only a positive result is a subscription id; 0 and negative results both become -1. Callers
    // can therefore test for above 0, and keep -2 apart as the build failure.
    const int sid = vua_subscribe_send_initial_request(sub, aid);
    return sid > 0 ? sid : -1;
}

// A stored id that the core no longer has is forgotten (with its line).
bool still_subscribed(int &slot, const char *line, int aid, unsigned key)
{
    // An empty slot is silent: it returns false with no log line, because nothing was lost. Only a
    // positive id that is gone from the core's list is logged below.
    if (slot <= 0)
        return false;
    if (is_valide_sid(slot))
        return true;
    // The key value also chooses the argument count: 0xFFFF goes with the account texts, which
    // hold one %d, and a real key number goes with the key texts, which hold two. A new caller
    // must match its text to the key it passes.
    if (key == 0xFFFF)
        zv_printf(line, aid);
    else
        zv_printf(line, aid, key);
    // slot is a reference into the caller's table, so this clears the table entry itself, and the
    // false that follows makes the caller send a new SUBSCRIBE.
    slot = -1;
    return false;
}

bool key_of_account(const DssKeyAttrStruct *k, int aid, DSS_TYPE type)
{
    // A null attribute simply does not match, so callers may pass the result of GetDssKeyAttr
    // unchecked.
    return k && k->DssType == type && k->aid == aid && k->aid >= 0 && k->aid < AidNums;
}

// Bounds the id search of SipSubscribeGetKeyNo by model: 14, 7 or 4 slots, and 2 for a type not
// named. The set of types is not that of SipIsKeyPhone: DEVICE_TYPE_COMPACT_PHONE_D has 4 slots
// here and is no key phone there.
unsigned keys_searched()
{
    switch (DeviceType) {
    case DEVICE_TYPE_PHONE_4LINE_A:
    case DEVICE_TYPE_PHONE_4LINE_B:
    case DEVICE_TYPE_PHONE_4LINE_C:
    case DEVICE_TYPE_PHONE_4LINE_D:
        return 14;
    case DEVICE_TYPE_PHONE_2LINE_A:
    case DEVICE_TYPE_PHONE_2LINE_B:
        return 7;
    case DEVICE_TYPE_PHONE_3LINE_A:
    case DEVICE_TYPE_PHONE_3LINE_B:
    case DEVICE_TYPE_PHONE_3LINE_C:
    case DEVICE_TYPE_PHONE_3LINE_D:
    case DEVICE_TYPE_COMPACT_PHONE_D:
        return 4;
    default:
        return 2;
    }
}

// The account's seize record, found by its request's Event.
bool is_seize_of(const vua_subscribe_t *s, int aid)
{
    // The Event is read from the request last sent, so a record with no outgoing transaction, or
    // one without its request, cannot be told to be a seize and is left alone.
    if (s->aid != aid || !s->s_out_tr || !s->s_out_tr->orig_request)
        return false;
    vsip_header_t *ev = nullptr;
    vsip_message_header_get_byname(s->s_out_tr->orig_request, "event", 0, &ev);
    // Ten characters are compared without regard to case, the length of "line-seize", so an Event
    // with parameters behind the name matches as well.
    return ev && vsip_strncasecmp(ev->hvalue, "line-seize", 10) == 0;
}

// A seize's record stays after its 2xx so that the server's NOTIFYs are
// taken in its dialog; the next seize, refresh or release of the account
// takes its place.
void drop_seize_records(int aid)
{
    for (vua_subscribe_t *s = vua.j_subscribes, *next = nullptr; s; s = next) {
        // next is taken before the body runs: vua_list_remove clears the record's links and
        // vua_subscribe_free then releases it, so s->next is of no use afterwards.
        next = s->next;
        if (is_seize_of(s, aid)) {
            vua_list_remove(vua.j_subscribes, s);
            vua_subscribe_free(s);
        }
    }
}

} // namespace

// Gates the per-key subscriptions in SipDssKeySubscribePro. The account-wide ones, BLF list and
// message waiting, do not ask it.
bool SipIsKeyPhone()
{
    switch (DeviceType) {
    case DEVICE_TYPE_PHONE_2LINE_A:
    case DEVICE_TYPE_PHONE_2LINE_B:
    case DEVICE_TYPE_PHONE_3LINE_A:
    case DEVICE_TYPE_PHONE_3LINE_B:
    case DEVICE_TYPE_PHONE_3LINE_C:
    case DEVICE_TYPE_PHONE_3LINE_D:
    case DEVICE_TYPE_PHONE_4LINE_A:
    case DEVICE_TYPE_PHONE_4LINE_B:
    case DEVICE_TYPE_PHONE_4LINE_C:
    case DEVICE_TYPE_PHONE_4LINE_D:
        return true;
    default:
        return false;
    }
}

// May be called again and again: live subscriptions are left as they are and only missing or
// dropped ones are sent. A slot set back to -1 by a failed send or by SipSubscribeFailPro is thus
// retried on the next call.
void SipTrySubscribePro(int aid)
{
    if (aid < 0 || aid >= 8)
        return;
    // 0xFFFF stands for every key; a real key number would restrict the pass to that key.
    SipDssKeySubscribePro(aid, 0xFFFF);
    // An id whose subscription the core has dropped (ended by the server)
    // counts as none: the sender logs it and subscribes again.
    if (AcctBLFList2Sid[aid] < 0 || !is_valide_sid(AcctBLFList2Sid[aid]))
        SipSendDssBLFListSubscribe(aid);
    if ((AcctMWI2Sid[aid] < 0 || !is_valide_sid(AcctMWI2Sid[aid])) && CfgGetSubscribeForMWI(aid) == 1)
        SipSendMwiSubscribe(aid);
}

void SipDssKeySubscribePro(int aid, unsigned KeyNo)
{
    if (!SipIsKeyPhone())
        return;
    // Both senders write the same DssKey2Sid table. They do not disturb each other because each
    // takes only keys of its own DssType, and a key has one type.
    SipSendDssBLFSubscribe(aid, KeyNo);
    SipSendDssBCASubscribe(aid, KeyNo);
}

void SipSendDssBLFSubscribe(int aid, unsigned KeyNoFlag)
{
    if (!account_usable(aid))
        return;
    // The limit of 32 holds even when LineNums is larger; SipSendMpkSubscribe applies the same
    // limit to its index into DssKey2Sid.
    for (unsigned key = 0; key < LineNums && key < 32; ++key) {
        if (KeyNoFlag != 0xFFFF && KeyNoFlag != key)
            continue;
        const DssKeyAttrStruct *k = GetDssKeyAttr(key);
        // The key's Value is the monitored user and becomes the user part of the To address, so a
        // key without one has nothing to subscribe to.
        if (!key_of_account(k, aid, DSS_BLF) || !k->Value[0])
            continue;
        if (still_subscribed(
                DssKey2Sid[key],
                "SIP: ###### aid %d, KeyNo %d, Check BLF Subscribe, it is invalid, need re-sub\n", aid, key))
            continue;
        char to[400];
        user_to(to, sizeof to, k->Value, aid);
        const int sid = subscribe(aid, 1, to, "dialog");
        // The table holds a positive id or -1, never the -2 of a failed build. The tests that
        // follow therefore read sid and not the slot.
        DssKey2Sid[key] = sid > 0 ? sid : -1;
        if (sid == -2) {
            zv_printf("SIP: aid %d DssKey %d subscribe_build_initial_request Fail\n", aid, key);
        } else if (sid > 0) {
            zv_printf("SIP: aid %d DssKey %d DSS_BLF_Send_Subscribe OK\n", aid, key);
            zv_syslog(6, "SIP: aid %d DssKey %d DSS_BLF_Send_Subscribe OK", aid, key);
        } else {
            zv_printf("SIP: aid %d DssKey %d DSS_BLF_Send_Subscribe Fail\n", aid, key);
            zv_syslog(3, "SIP: aid %d DssKey %d DSS_BLF_Send_Subscribe Fail", aid, key);
        }
    }
}

void SipSendDssBCASubscribe(int aid, unsigned KeyNoFlag)
{
    // The account's own user name is the target here, so an account without one sends nothing for
    // any of its shared-line keys.
    if (!account_usable(aid) || !AccountInfo[aid].UserName[0])
        return;
    for (unsigned key = 0; key < LineNums && key < 32; ++key) {
        if (KeyNoFlag != 0xFFFF && KeyNoFlag != key)
            continue;
        const DssKeyAttrStruct *k = GetDssKeyAttr(key);
        if (!key_of_account(k, aid, DSS_ShareLine))
            continue;
        if (still_subscribed(
                DssKey2Sid[key],
                "SIP: ###### aid %d, KeyNo %d, Check BCA Subscribe, it is invalid, need re-sub\n", aid, key))
            continue;
        char to[400];
        // The key's Value plays no part: every shared-line key of the account subscribes to the
        // same address, yet each gets a subscription and a slot of its own.
        user_to(to, sizeof to, AccountInfo[aid].UserName, aid);
        const int sid = subscribe(aid, 5, to, "call-info");
        DssKey2Sid[key] = sid > 0 ? sid : -1;
        if (sid == -2)
            zv_printf("SIP: aid %d DssKey %d subscribe_build_initial_request fail\n", aid, key);
        else if (sid > 0)
            zv_printf("SIP: aid %d DssKey %d DSS_BCA_Send_Subscribe ok\n", aid, key);
        else
            zv_printf("SIP: aid %d DssKey %d DSS_BCA_Send_Subscribe fail\n", aid, key);
    }
}

void SipSendDssBLFListSubscribe(int aid)
{
    if (!account_usable(aid))
        return;
    const char *uri = CfgGetBLFListURI(aid);
    if (!uri || !uri[0])
        return;
    // The list belongs to the account, not to a key, but it is only subscribed when at least one
    // key of the account is of the list type. The first such key is enough; its number is used for
    // the log lines alone.
    int key = -1;
    for (unsigned k = 0; k < LineNums && key < 0; ++k)
        if (key_of_account(GetDssKeyAttr(k), aid, DSS_BLFList))
            key = static_cast<int>(k);
    if (key < 0)
        return;
    if (still_subscribed(AcctBLFList2Sid[aid],
                         "SIP: ###### aid %d, Check BLF List Subscribe, it is invalid, need re-sub\n", aid,
                         0xFFFF))
        return;
    char to[128];
    // The configured URI is taken whole, host included. Unlike user_to, neither the account's
    // server nor its port is added.
    std::snprintf(to, sizeof to, "<sip:%s>", uri);
    const int sid = subscribe(aid, 3, to, "dialog");
    AcctBLFList2Sid[aid] = sid > 0 ? sid : -1;
    if (sid == -2)
        zv_printf("SIP: aid %d DssKey %d subscribe_build_initial_request fail(BLFList)\n", aid, key);
    else if (sid > 0)
        zv_printf("SIP: aid %d DssKey %d DSS_BLF_Send_Subscribe ok(BLF List %s)\n", aid, key, uri);
    else
        zv_printf("SIP: aid %d DssKey %d DSS_BLF_Send_Subscribe fail(BLF List %s)\n", aid, key, uri);
}

// Returns the id now in the account's slot: the existing one when the subscription is still live,
// the new one after a send, or -1 when the account or its user id is missing or the request
// failed.
int SipSendMwiSubscribe(int aid)
{
    if (!account_usable(aid))
        return -1;
    const char *user = CfgGetAccountUserID(aid);
    if (!user || !user[0])
        return -1;
    // A live subscription ends the call here with its id and nothing is sent. A dropped one has
    // been reset to -1 by the helper and is sent anew below.
    if (still_subscribed(AcctMWI2Sid[aid],
                         "SIP: ###### aid %d, Check MWI Subscribe, it is invalid, need re-sub\n", aid,
                         0xFFFF))
        return AcctMWI2Sid[aid];
    char to[400];
    named_to(to, sizeof to, caller_name(aid), user, aid);
    const int sid = subscribe(aid, 6, to, "message-summary");
    AcctMWI2Sid[aid] = sid > 0 ? sid : -1;
    if (sid == -2) {
        zv_printf("SIP: sub_build_initial_request fail\n");
    } else if (sid > 0) {
        zv_printf("SIP: aid %d SendMwiSubscribe ok\n", aid);
        zv_syslog(3, "SIP: aid %d SendMwiSubscribe ok", aid);
    } else {
        zv_printf("SIP: aid %d SendMwiSubscribe fail\n", aid);
        zv_syslog(3, "SIP: aid %d SendMwiSubscribe fail", aid);
    }
    return AcctMWI2Sid[aid];
}

int SipSendSLSubscriber(int aid, int SubType)
{
    if (!account_usable(aid))
        return -1;
    const char *user = CfgGetAccountUserID(aid);
    if (!user || !user[0])
        return -1;
    AccountInfoStruct &a = AccountInfo[aid];
    char to[600];
    named_to(to, sizeof to, caller_name(aid), user, aid);
    if (SubType != 0) {
        const size_t n = std::strlen(to);
        std::snprintf(to + n, sizeof to - n, ";tag=%s", a.ToTag);
    }
    // Done before the build, so the record that this request creates is the account's only seize
    // and the search by Event cannot meet two of them.
    drop_seize_records(aid);
    // A global raised for the length of the build and the send. It is lowered after the block,
    // outside the success branch, so a failed build does not leave it set for the next SUBSCRIBE.
    LineSeizeEvent = 1;
    vsip_message_t *sub = nullptr;
    int r = -1;
    // SubType 2 asks for an Expires of 0, which in SIP ends the subscription; the other values ask
    // for 15 seconds. r stays -1 when the build fails.
    if (vua_subscribe_build_initial_request(&sub, to, a.RegFrom, nullptr, "line-seize", SubType == 2 ? 0 : 15,
                                            aid) == 0) {
        if (SubType == 1) {
            a.ToTag[0] = a.FromTag[0] = a.Callidhost[0] = a.Callidnumber[0] = '\0';
            vsip_uri_param_t *tag = nullptr;
            if (vsip_uri_param_get_byname(&sub->from.gen_params, "tag", &tag) == 0 && tag)
                std::snprintf(a.FromTag, sizeof a.FromTag, "%s", tag->gvalue);
            vsip_strncpy(a.Callidhost, sub->call_id.host, sizeof a.Callidhost - 1);
            vsip_strncpy(a.Callidnumber, sub->call_id.number, sizeof a.Callidnumber - 1);
            a.Cseq = vsip_atoi(sub->cseq.number);
        } else if (a.Callidnumber[0]) {
            // The stack makes a new Call-ID for each initial request; the saved number replaces it
            // here. The saved Cseq is written first and counted up after, so a stored 21 is sent
            // as 21 and leaves 22.
            vsip_call_id_set_number(&sub->call_id, a.Callidnumber);
            char n[24];
            std::snprintf(n, sizeof n, "%ld", static_cast<long>(a.Cseq));
            vsip_cseq_set_number(&sub->cseq, n);
            ++a.Cseq;
        }
        char info[160];
        std::snprintf(info, sizeof info, "<sip:%s>;appearance-index=1", a.SIPServer);
        vsip_message_set_call_info(sub, info);
        // Headers were changed after the build, so the message is marked for a fresh encoding;
        // otherwise a text encoded earlier could be sent without them.
        vsip_message_force_update(sub);
        // The record keeps the seize's dialog: its 2xx brings the To tag
        // the refresh and the release carry (and a challenge is resent),
        // and the server's NOTIFYs come in it; call control refreshes the
        // seize, never the core.
        const int sid = vua_subscribe_send_initial_request(sub, aid);
        if (vua_subscribe_t *s = sid > 0 ? get_js_from_sid(sid) : nullptr)
            s->s_reg_period = 0;
        // Success is 0 here, not the id as in the key and message-waiting senders; nothing in this
        // method stores the id in a table.
        r = sid > 0 ? 0 : -1;
    }
    LineSeizeEvent = 0;
    if (r == 0)
        zv_printf("SIP: aid %d SipSendSLSubscriber ok\n", aid);
    else
        zv_printf("SIP: aid %d SipSendSLSubscriber fail\n", aid);
    return r == 0 ? 0 : -1;
}

void SipLineSeizeSubscribe(CS_P_SUBSCRIBE_Struct *sub)
{
    // The result of the send is dropped; call control learns nothing from this call itself.
    if (sub)
        SipSendSLSubscriber(sub->SipInfo.aid, sub->SubType);
}

namespace
{

// Appends text; false once the body would pass its limit.
bool put(char *out, int size, int &len, const char *text)
{
    const int n = static_cast<int>(std::strlen(text));
    // One byte is kept for the terminator. With size 10 and len 4, five characters fit and six are
    // refused. A refusal writes nothing, so the text so far stays terminated.
    if (len + n >= size)
        return false;
    std::memcpy(out + len, text, static_cast<size_t>(n));
    len += n;
    out[len] = '\0';
    return true;
}

// The forward target goes into the XML escaped.
bool put_escaped(char *out, int size, int &len, const char *text)
{
    // Goes character by character through put, so the limit applies to the escaped length: "a&b"
    // takes 7 characters, as "a&amp;b". It may stop half way with part of the text written;
    // SipFeatureEventBody then discards the whole body.
    for (const char *p = text; *p; ++p) {
        const char one[2] = {*p, '\0'};
        const char *e = *p == '&'    ? "&amp;"
                        : *p == '<'  ? "&lt;"
                        : *p == '>'  ? "&gt;"
                        : *p == '"'  ? "&quot;"
                        : *p == '\'' ? "&apos;"
                                     : one;
        if (!put(out, size, len, e))
            return false;
    }
    return true;
}

} // namespace

int SipFeatureEventBody(const ST_FEATURE *f, char *out, int size)
{
    static const char kHead[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    static const char kNs[] = " xmlns=\"http://www.ecma-international.org/standards/ecma-323/csta/ed3\">";
    // Precedes the null test so that a missing record still leaves an empty string in a buffer
    // that has room for one.
    if (size > 0)
        out[0] = '\0';
    if (!f || size <= 0)
        return 0;
    int len = 0;
    const char *on = f->Feturekey == 1 ? "true" : "false";
    bool ok = true;
    if (f->featureType >= TYPE_FEATURE_CFA && f->featureType <= TYPE_FEATURE_CFB) {
        // Indexed by featureType itself, not by its distance from TYPE_FEATURE_CFA. The order of
        // these names is therefore tied to the values of the enumeration.
        static const char *const kType[] = {"forwardImmediate", "forwardNoAns", "forwardBusy"};
        // One byte longer than the record's field: the field may be filled to its end without a
        // terminator, and put_escaped reads up to one.
        char target[sizeof f->Target + 1];
        std::memcpy(target, f->Target, sizeof f->Target);
        target[sizeof f->Target] = '\0';
        // The chain stops at the first piece that does not fit, leaving ok false with a partial
        // text in out.
        ok = put(out, size, len, kHead) && put(out, size, len, "<SetForwarding") &&
             put(out, size, len, kNs) && put(out, size, len, "<forwardingType>") &&
             put(out, size, len, kType[f->featureType]) &&
             put(out, size, len, "</forwardingType><activateForward>") && put(out, size, len, on) &&
             put(out, size, len, "</activateForward><forwardDN>") && put_escaped(out, size, len, target) &&
             put(out, size, len, "</forwardDN></SetForwarding>");
    } else if (f->featureType == TYPE_FEATURE_DND) {
        ok = put(out, size, len, kHead) && put(out, size, len, "<SetDoNotDisturb") &&
             put(out, size, len, kNs) && put(out, size, len, "<doNotDisturbOn>") && put(out, size, len, on) &&
             put(out, size, len, "</doNotDisturbOn></SetDoNotDisturb>");
    }
    // All or nothing: a body that did not fit is emptied and reported as 0, so cut-off XML is
    // never sent. A feature type that neither branch handles also gives 0, since nothing was
    // appended.
    if (!ok) {
        out[0] = '\0';
        return 0;
    }
    return len;
}

int SipSendFeatureSubscriber(const CS_P_SETUP_Struct *setup)
{
    if (!setup)
        return -1;
    const int aid = setup->SipInfo.aid;
    if (!account_usable(aid))
        return -1;
    const char *user = CfgGetAccountUserID(aid);
    if (!user || !user[0])
        return -1;
    char to[400];
    named_to(to, sizeof to, caller_name(aid), user, aid);
    // Set here because this method does not go through subscribe(): it has to add a body between
    // the build and the send, and uses another send call.
    CurSubMode = 7;
    vsip_message_t *sub = nullptr;
    int r = -1;
    if (vua_subscribe_build_initial_request(&sub, to, AccountInfo[aid].RegFrom, nullptr, "as-feature-event",
                                            expires_of(aid), aid) == 0) {
        char body[1380];
        const int n = SipFeatureEventBody(&setup->stFeatureInfo, body, sizeof body);
        // With no body, from an unhandled feature or one that did not fit, the SUBSCRIBE still
        // goes out, without content type and body.
        if (n > 0) {
            vsip_message_set_content_type(sub, "application/x-as-feature-event+xml");
            vsip_message_set_body(sub, body, static_cast<size_t>(n));
        }
        r = vua_subscribe_send_request_without_interval(sub, aid);
    }
    if (r == 0)
        zv_printf("SIP: aid %d SipSendFeatureSubscriber ok\n", aid);
    else
        zv_printf("SIP: aid %d SipSendFeatureSubscriber fail\n", aid);
    return r == 0 ? 0 : -1;
}

int SipSendMpkSubscribe(int KeyNo)
{
    if (KeyNo < 0 || KeyNo >= 32)
        return -1;
    const int mode = CfgGetMultiKeyMode(KeyNo);
    const int aid = CfgGetMultiKeyAid(KeyNo);
    // A slot that already holds an id yields -1 and not that id, and nothing is sent. The slot has
    // to be cleared, as SipSubscribeFailPro does, before the key can subscribe again.
    if (mode == 0 || DssKey2Sid[KeyNo] >= 1 || !account_usable(aid))
        return -1;
    const DssKeyAttrStruct *k = GetDssKeyAttr(static_cast<unsigned>(KeyNo));
    const char *user = k ? k->Value : "";
    const char *list = CfgGetBLFListURI(aid);
    // In mode 3 the account's list URI takes the place of the key's Value; when none is
    // configured, the Value is still used.
    if (mode == 3 && list && list[0])
        user = list;
    if (!user[0])
        return -1;
    char to[600];
    named_to(to, sizeof to, k ? k->Label : "", user, aid);
    const int sid = subscribe(aid, mode, to, "dialog");
    DssKey2Sid[KeyNo] = sid > 0 ? sid : -1;
    if (sid == -2)
        zv_printf("SIP: subscribe_build_initial_request fail\n");
    else
        zv_printf(sid > 0 ? "SIP: SendMpkSubscribe OK\n" : "SIP: SendMpkSubscribe Fail\n");
    return DssKey2Sid[KeyNo];
}

void SipGet2xxMsgInfo4Sub(vua_event_t *e)
{
    // Both messages are needed: the request tells which event was subscribed to, and the response
    // carries the server's tag.
    if (!e || !e->response || !e->request || e->aid < 0 || e->aid >= 8)
        return;
    vsip_header_t *ev = nullptr;
    vsip_message_header_get_byname(e->request, "event", 0, &ev);
    if (!ev)
        return;
    // As large as the header's own value, so nothing is cut. Lower-casing works on this copy and
    // leaves the event's request as it was sent.
    char low[sizeof ev->hvalue];
    std::snprintf(low, sizeof low, "%s", ev->hvalue);
    vsip_tolower(low);
    if (std::strncmp(low, "line-seize", 10) != 0)
        return;
    vsip_uri_param_t *tag = nullptr;
    // Stored for the account because SipSendSLSubscriber appends it to the To of later seize
    // requests. An answer without a tag leaves the earlier one in place.
    if (vsip_uri_param_get_byname(&e->response->to.gen_params, "tag", &tag) == 0 && tag)
        std::snprintf(AccountInfo[e->aid].ToTag, sizeof AccountInfo[e->aid].ToTag, "%s", tag->gvalue);
    // The answer's Expires set a refresh period: the core never refreshes
    // a seize (call control does).
    if (vua_subscribe_t *s = get_js_from_sid(e->sid))
        s->s_reg_period = 0;
}

unsigned SipSubscribeGetKeyNo(const vua_event_t *e)
{
    // Free slots hold -1, so an event without an id would match the first of them. The sid tests
    // in IsBLFListSubscribe and IsMWISubscribe are there for the same reason.
    if (!e || e->sid < 0)
        return 0xFFFF;
    const unsigned n = keys_searched();
    for (unsigned k = 0; k < n; ++k)
        if (DssKey2Sid[k] == e->sid)
            return k;
    return 0xFFFF;
}

int IsBLFListSubscribe(const vua_event_t *e)
{
    return e && e->sid >= 0 && e->aid >= 0 && e->aid < 8 && AcctBLFList2Sid[e->aid] == e->sid ? 1 : 0;
}

int IsMWISubscribe(const vua_event_t *e)
{
    return e && e->sid >= 0 && e->aid >= 0 && e->aid < 8 && AcctMWI2Sid[e->aid] == e->sid ? 1 : 0;
}

// Clears the tables only; the core's record is left to subscribe_free_pro. The three lookups are
// independent, and an id found in none of them changes nothing.
void SipSubscribeFailPro(vua_event_t *e)
{
    if (!e)
        return;
    const unsigned key = SipSubscribeGetKeyNo(e);
    if (key != 0xFFFF)
        DssKey2Sid[key] = -1;
    if (IsBLFListSubscribe(e))
        AcctBLFList2Sid[e->aid] = -1;
    if (IsMWISubscribe(e))
        AcctMWI2Sid[e->aid] = -1;
}

vua_subscribe_t *get_js_from_sid(int sid)
{
    // A linear walk of the core's list. The pointer returned still belongs to that list and is
    // good only until the record is freed.
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next)
        if (s->s_id == sid)
            return s;
    return nullptr;
}

int is_valide_sid(int sid)
{
    return get_js_from_sid(sid) ? 1 : 0;
}

void subscribe_free_pro(int sid)
{
    vua_subscribe_t *s = get_js_from_sid(sid);
    if (!s)
        return;
    // Unlinked first, since the links live in the record being freed. Table slots that still name
    // this id are not touched: is_valide_sid now fails for it, and still_subscribed resets them on
    // the next pass.
    vua_list_remove(vua.j_subscribes, s);
    vua_subscribe_free(s);
}

const char *GetBLFListKeyValue(unsigned KeyNo)
{
    return KeyNo < 14 ? BLFListKeyValue[KeyNo] : nullptr;
}

void SetBLFListKeyValue(unsigned KeyNo, const char *value)
{
    if (KeyNo >= 14)
        return;
    // The whole row is cleared first, so a null or empty value erases the key's text and a shorter
    // one leaves nothing of the longer text before it.
    std::memset(BLFListKeyValue[KeyNo], 0, sizeof BLFListKeyValue[KeyNo]);
    if (value && value[0])
        std::snprintf(BLFListKeyValue[KeyNo], sizeof BLFListKeyValue[KeyNo], "%.255s", value);
}

int GetMultiKeyState(unsigned KeyNo)
{
    // -1 marks a key number outside the 216 entries; negative numbers cannot occur because the
    // argument is unsigned.
    return KeyNo < 216 ? MultiKeyState[KeyNo] : -1;
}
