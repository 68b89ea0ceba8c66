// The NOTIFYs of the key subscriptions (dialog, presence, BLF list,
// call-info) become key states and key LEDs. Phones only.
#include <cstdio>
#include <cstring>
#include <string>

#include "BSP/board.h"
#include "Call/CallLeaves.h"
#include "Call/CallPeers.h"
#include "Global/build_profile.h"
#include "Global/text/ascii.h"
#include "RTOS/midware/log/zv_log.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_subscribe.h"

namespace
{

// The text from `from` (after `open`) up to `close`; npos when either is missing.
bool between(const std::string &s, size_t from, const std::string &close, std::string *out,
             size_t *end = nullptr)
{
    // Callers pass the result of a failed search straight in, so npos must be refused here. A
    // start equal to the size is allowed and simply finds no closing text.
    if (from == std::string::npos || from > s.size())
        return false;
    const size_t e = s.find(close, from);
    if (e == std::string::npos)
        return false;
    *out = s.substr(from, e - from);
    // Gives the position of the closing text itself, not the one after it.
    if (end)
        *end = e;
    return true;
}

std::string cut31(const std::string &s)
{
    return s.substr(0, 31);
}

// Stops a flash left by set_ringing before giving the steady LED status; set_busy uses the same
// order.
void set_idle(unsigned key)
{
    MultiKeyState[key] = 0;
    StopLineLedFlash(static_cast<int>(key));
    SetLineLedStatus(static_cast<int>(key), 97);
}
void set_busy(unsigned key)
{
    MultiKeyState[key] = 2;
    StopLineLedFlash(static_cast<int>(key));
    SetLineLedStatus(static_cast<int>(key), 129);
}
// Sets no steady status: the flash requested here is stopped by a later set_idle or set_busy.
void set_ringing(unsigned key)
{
    MultiKeyState[key] = 1;
    ReqLineLedFlash(static_cast<int>(key), 2, 1);
}

// Also checks the account range, so the key searches below can hand out k->aid without a test of
// their own.
bool key_valid(const DssKeyAttrStruct *k, DSS_TYPE type)
{
    return k && k->DssType == type && k->aid >= 0 && k->aid < AidNums;
}

// The first matching key wins. When none matches the result is -1 and *aid is not written.
int find_blf_key(const std::string &user, int *aid)
{
    for (unsigned key = 0; key < LineNums && key < 216; ++key) {
        const DssKeyAttrStruct *k = GetDssKeyAttr(key);
        if (key_valid(k, DSS_BLF) && user == k->Value) {
            *aid = k->aid;
            return static_cast<int>(key);
        }
    }
    return -1;
}

// The BLF-list key of a user: its row, else the first empty row (taken).
int find_list_key(const std::string &user, int *aid)
{
    int empty = -1;
    // The whole range is searched before an empty row is used, so a user never gets a second row:
    // with row 2 empty and the user in row 5, the result is 5 and *aid is that key's account.
    for (unsigned key = 0; key < LineNums && key < 14; ++key) {
        const DssKeyAttrStruct *k = GetDssKeyAttr(key);
        if (!key_valid(k, DSS_BLFList))
            continue;
        const char *row = GetBLFListKeyValue(key);
        if (row && user == row) {
            *aid = k->aid;
            return static_cast<int>(key);
        }
        // A null row is not an empty one: it is neither matched nor taken.
        if (empty < 0 && row && !row[0]) {
            empty = static_cast<int>(key);
            *aid = k->aid;
        }
    }
    // The lookup has a lasting effect: the user is written to the row, so the next NOTIFY for the
    // same user finds this key again.
    if (empty >= 0)
        SetBLFListKeyValue(static_cast<unsigned>(empty), user.c_str());
    return empty;
}

// The first body, cut at its length; false when none.
bool first_body(vsip_message_t *m, int pos, std::string *out)
{
    vsip_body_t *b = nullptr;
    if (vsip_message_get_body(m, pos, &b) < 0 || !b || !b->body)
        return false;
    // Uses the stated length, so the body needs no terminator. The copy also lets callers change
    // case without touching the message.
    out->assign(b->body, b->length);
    return true;
}

// The monitored user of a dialog-info body (lower-cased) from `at` on.
bool user_of_entity(const std::string &body, size_t entity, std::string *user, size_t *after)
{
    // Prefers the text after "sip:"; failing that, a body that mentions "broadwork" may give the
    // user after the next quote, or else after the next equals sign. Both entity="sip:100@host"
    // and, in such a body, entity="100@host" give "100". *after is then the position of the "@".
    // Other bodies without "sip:" fail, since from stays npos.
    size_t from = std::string::npos;
    const size_t sip = body.find("sip:", entity);
    if (sip != std::string::npos) {
        from = sip + 4;
    } else if (body.find("broadwork") != std::string::npos) {
        const size_t q = body.find('"', entity);
        const size_t eq = body.find('=', entity);
        from = q != std::string::npos ? q + 1 : eq != std::string::npos ? eq + 1 : std::string::npos;
    }
    return between(body, from, "@", user, after);
}

} // namespace

// Mode 1 reads a dialog state, any other mode a presence status. Returns -1 when no key can be
// found or the text is incomplete, and 0 otherwise, even if the state is one that changes nothing.
int BLFNotifyPro(vua_event_t *, vsip_message_t *req, int mode)
{
    std::string body;
    // A body shorter than 10 or longer than 1472 bytes is handled as if there were none.
    const bool has = first_body(req, 0, &body) && body.size() >= 10 && body.size() <= 1472;
    if (!has) {
        // Without a usable body the user comes from the From header, and an active subscription
        // means idle. If the header is missing or does not contain "active", the key keeps its
        // state.
        const char *state = vsip_message_header_value(req, "subscription-state");
        if (!state || !std::strstr(AsciiLower(state).c_str(), "active"))
            return -1;
        const std::string user = AsciiLower(req->from.url.username);
        int aid = 0;
        const int key = find_blf_key(req->from.url.username, &aid);
        if (key < 0)
            return -1;
        set_idle(static_cast<unsigned>(key));
        zv_printf("SIP: aid %d, BLFKey %d, UserId %s, state IDLE(NO Body)\n", aid, key,
                  req->from.url.username);
        return 0;
    }
    // Lower-cased once, so the tag and state comparisons below need only one spelling.
    body = AsciiLower(body);
    const size_t entity = body.find("entity");
    if (entity == std::string::npos)
        return -1;
    std::string user;
    size_t at = 0;
    if (!user_of_entity(body, entity, &user, &at))
        return -1;
    int aid = 0;
    const int key = find_blf_key(user, &aid);
    if (key < 0)
        return -1;
    const unsigned k = static_cast<unsigned>(key);
    if (mode == 1) {
        // The search starts after the user, so text before the entity cannot supply the state. No
        // state element means no dialog, and the key becomes idle.
        const size_t st = body.find("<state", at);
        if (st == std::string::npos) {
            set_idle(k);
            zv_printf("SIP: aid %d, BLFKey %d, UserId %s, state IDLE\n", aid, key, user.c_str());
            return 0;
        }
        // Looking for the closing bracket separately lets the tag carry attributes.
        const size_t gt = body.find('>', st);
        std::string state;
        if (gt == std::string::npos || !between(body, gt + 1, "</state>", &state))
            return -1;
        zv_printf("SIP: aid %d, DSSKey %d, UserId %s, state %s\n", aid, key, user.c_str(), state.c_str());
        zv_syslog(6, "SIP: aid %d, DSSKey %d, UserId %s, state %s", aid, key, user.c_str(), state.c_str());
        // A state not named here leaves key and LED as they were and still counts as handled.
        if (state == "terminated" || state == "void")
            set_idle(k);
        else if (state == "confirmed")
            set_busy(k);
        else if (state == "early" || state == "proceeding")
            set_ringing(k);
        return 0;
    }
    // Each search starts where the one before ended, and a miss is carried on as npos to the
    // single test of bgt. "<status><basic>open</basic>" gives "open".
    const size_t status = body.find("<status", at);
    const size_t sgt = status == std::string::npos ? status : body.find('>', status);
    const size_t basic = sgt == std::string::npos ? sgt : body.find("<basic", sgt);
    const size_t bgt = basic == std::string::npos ? basic : body.find('>', basic);
    std::string value;
    if (bgt == std::string::npos || !between(body, bgt + 1, "</basic>", &value))
        return -1;
    zv_printf("SIP: aid %d, MultiKey %d, UserId %s, status %s\n", aid, key, user.c_str(), value.c_str());
    if (value == "open" || value == "closed") {
        // Presence shares the key states but not the LED values of set_busy and set_idle: open is
        // state 2 with LED 97, closed is state 0 with LED 0.
        MultiKeyState[k] = value == "open" ? 2 : 0;
        StopLineLedFlash(key);
        SetLineLedStatus(key, value == "open" ? 97 : 0);
    }
    return 0;
}

// Body 0 is the list and the bodies after it describe its members, one each. A member that cannot
// be read is skipped, so the others still update their keys.
int BroadSoftBLFListNotifyPro(vua_event_t *e, vsip_message_t *req)
{
    std::string list;
    if (!first_body(req, 0, &list) || list.size() <= 9) {
        const char *state = vsip_message_header_value(req, "subscription-state");
        if (!state)
            return -1;
        // A test for the start of the text, so "terminated;reason=timeout" matches as well. The
        // list is then subscribed again for this account; other states need no action.
        if (AsciiLower(state).rfind("terminated", 0) == 0)
            SipSendDssBLFListSubscribe(e->aid);
        return 0;
    }
    list = AsciiLower(list);
    if (list.find("broadworks") == std::string::npos)
        return 0;
    int members = 0;
    // Counts the names in the list; the step of 6 is the length of "<name>".
    for (size_t p = list.find("<name>"); p != std::string::npos; p = list.find("<name>", p + 6))
        ++members;
    // Member i is in body i + 1, because body 0 is the list. At most nine are read: with 12 names,
    // bodies 1 to 9.
    for (int i = 0; i < members && i < 9; ++i) {
        std::string part;
        if (!first_body(req, i + 1, &part) || part.size() <= 9)
            continue;
        if (part.find("entity") == std::string::npos)
            continue;
        std::string user, state, name, lnum, ext;
        const size_t sip = part.find("sip:");
        const size_t st = part.find("<state>");
        const size_t disp = part.find("identity display=");
        const size_t q1 = disp == std::string::npos ? disp : part.find('"', disp);
        const size_t tel = part.find("tel:");
        const size_t ex = part.find("ext=");
        // All five texts must be present, although only user and state are used afterwards. The
        // added numbers skip the opening text: "tel:5551234;" gives 5551234.
        if (!between(part, sip == std::string::npos ? sip : sip + 4, "@", &user) ||
            !between(part, st == std::string::npos ? st : st + 7, "<", &state) ||
            !between(part, q1 == std::string::npos ? q1 : q1 + 1, "\"", &name) ||
            !between(part, tel == std::string::npos ? tel : tel + 4, ";", &lnum) ||
            !between(part, ex == std::string::npos ? ex : ex + 4, "<", &ext))
            continue;
        // Cut before the lookup, so find_list_key compares and stores the same shortened text on
        // every NOTIFY.
        user = cut31(user);
        state = cut31(state);
        int aid = 0;
        const int key = find_list_key(user, &aid);
        if (key < 0)
            continue;
        zv_printf("SIP: aid %d, BLFList Function Key %d, UserId %s, State %s\n", aid, key, user.c_str(),
                  state.c_str());
        zv_syslog(6, "SIP: aid %d, BLFList Function Key %d, UserId %s, State %s", aid, key, user.c_str(),
                  state.c_str());
        if (state == "terminated")
            set_idle(static_cast<unsigned>(key));
        else if (state == "confirmed")
            set_busy(static_cast<unsigned>(key));
        else if (state == "proceeding")
            set_ringing(static_cast<unsigned>(key));
    }
    return 0;
}

// Here all users share body 0, one "entity" after another. A text that cannot be parsed ends the
// walk, but keys already updated stay so and the result is still 0.
int BLFListNotifyPro(vua_event_t *, vsip_message_t *req)
{
    std::string body;
    if (!first_body(req, 0, &body))
        return -1;
    body = AsciiLower(body);
    size_t p = 0;
    for (unsigned n = 0; n < LineNums; ++n) {
        const size_t entity = body.find("entity", p);
        if (entity == std::string::npos)
            break;
        // Moves past this "entity" before anything can continue the loop; otherwise the next round
        // would find the same one again.
        p = entity + 6;
        std::string user;
        size_t at = 0;
        if (!user_of_entity(body, entity, &user, &at))
            break;
        int aid = 0;
        const int key = find_list_key(user, &aid);
        // No row matches and none is free; later users may still have a row, so the walk goes on.
        if (key < 0)
            continue;
        const unsigned k = static_cast<unsigned>(key);
        const size_t next = body.find("entity", at);
        const size_t st = body.find("<state", at);
        // A state beyond the next entity belongs to that user. With the next entity at 200 and the
        // first state at 250, this user has none and becomes idle.
        if (st == std::string::npos || (next != std::string::npos && st > next)) {
            set_idle(k);
            zv_printf("SIP: aid %d, BLFList BLFKey %d, UserId %s, state IDLE\n", aid, key, user.c_str());
            continue;
        }
        const size_t gt = body.find('>', st);
        std::string state;
        if (gt == std::string::npos || !between(body, gt + 1, "</state>", &state))
            break;
        zv_printf("SIP: aid %d, BLFList DSSKey %d, UserId %s, state %s\n", aid, key, user.c_str(),
                  state.c_str());
        zv_syslog(6, "SIP: aid %d, BLFList DSSKey %d, UserId %s, state %s", aid, key, user.c_str(),
                  state.c_str());
        if (state == "terminated" || state == "void" || state == "idle")
            set_idle(k);
        else if (state == "confirmed")
            set_busy(k);
        else if (state == "early" || state == "proceeding")
            set_ringing(k);
    }
    return 0;
}

int BCANotifyPro(vua_event_t *e, vsip_message_t *req)
{
    const unsigned key = SipSubscribeGetKeyNo(e);
    // 0xFFFF stands for no key and must not reach the lookup.
    const DssKeyAttrStruct *k = key == 0xFFFF ? nullptr : GetDssKeyAttr(key);
    if (!k || k->DssType != DSS_ShareLine) {
        zv_printf("SIP: Notify for BCA, DssKey %d isnot shared line\n", static_cast<int>(key));
        zv_syslog(4, "SIP: Notify for BCA, DssKey %d isnot shared line", static_cast<int>(key));
        return -1;
    }
    struct Row {
        const char *prefix;
        int state;
        int colour; // 0: steady with the LED status below
        int period;
        int led;
    };
    // Values are matched by prefix in this order, so "held-private" must stay ahead of "held",
    // which would match it too. A colour other than 0 selects flashing with that period, and led
    // is then unused.
    static const Row kRows[] = {
        {"seized", 60, 1, 1, 0},       {"held-private", 70, 1, 5, 0}, {"held", 80, 3, 5, 0},
        {"progressing", 100, 1, 1, 0}, {"alerting", 180, 2, 1, 0},    {"active", 200, 0, 0, 129},
        {"idle", 0, 0, 0, 97},
    };
    vsip_call_info_t *ci = nullptr;
    // Goes through the Call-Info headers by position until the lookup fails or gives none.
    for (int pos = 0; vsip_message_get_call_info(req, pos, &ci) >= 0 && ci; ++pos) {
        VSIP_LIST_FOR(n, &ci->gen_params)
        {
            auto *gp = static_cast<vsip_generic_param_t *>(n->element);
            const std::string name = AsciiLower(gp->gname), value = AsciiLower(gp->gvalue);
            zv_printf("SIP: aid %d, DssKey %d, NOTIFY for Subscribe, Call-Info: %s=%s\n", e->aid, key,
                      name.c_str(), value.c_str());
            zv_syslog(6, "SIP: aid %d, DssKey %d, NOTIFY for Subscribe, Call-Info: %s=%s", e->aid, key,
                      name.c_str(), value.c_str());
            if (name != "appearance-state")
                continue;
            for (const Row &r : kRows) {
                if (value.rfind(r.prefix, 0) != 0)
                    continue;
                MultiKeyState[key] = r.state;
                if (r.colour) {
                    ReqLineLedFlash(static_cast<int>(key), r.colour, r.period);
                } else {
                    StopLineLedFlash(static_cast<int>(key));
                    SetLineLedStatus(static_cast<int>(key), r.led);
                }
                // The first known appearance state decides the key and ends the whole search. An
                // unknown one falls through to the next parameter or header.
                return 0;
            }
        }
    }
    return 0;
}

int SipSubscribeNotifyPro(vua_event_t *e)
{
    if (!e || !e->request || !IsPhone)
        return -1;
    const char *event = vsip_message_header_value(e->request, "event");
    if (!event)
        return -1;
    const std::string ev = AsciiLower(event);
    // Only the start is compared, so parameters after the package name do no harm: "dialog;id=1"
    // is mode 1.
    int mode = ev.rfind("dialog", 0) == 0      ? 1
               : ev.rfind("presence", 0) == 0  ? 2
               : ev.rfind("call-info", 0) == 0 ? 5
                                               : 0;
    const char *require = vsip_message_header_value(e->request, "require");
    // Overrides the mode from the Event header: a dialog subscription that requires "eventlist"
    // carries a list and must go to the list handler, not to the single-key one.
    if (require && AsciiLower(require).rfind("eventlist", 0) == 0)
        mode = 3;
    switch (mode) {
    case 1:
    case 2:
        return BLFNotifyPro(e, e->request, mode);
    case 3:
        return BroadSoftBLFListNotifyPro(e, e->request);
    case 5:
        return BCANotifyPro(e, e->request);
    default:
        return -1;
    }
}
