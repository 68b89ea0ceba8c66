// Module end: the phone's status messages and their replies. They run in the
// UDP thread; the tables they write are read by the screen without a lock.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/midware/wyxudp.h"

namespace
{

// A one-digit value: the single character after its key.
bool Digit(const char *from, const char *tag, int *out)
{
    // Nothing checks that the character is a digit: 'A' would give 17, so a caller that uses the
    // value as an index or count must check its range. On failure *out stays untouched.
    const char *p = std::strstr(from, tag);
    if (p == nullptr)
        return false;
    p += std::strlen(tag);
    if (*p == '\0')
        return false;
    *out = *p - '0';
    return true;
}

// A text without the tag posts nothing, so the screen keeps its former state. The event carries
// the flag as four bytes.
void PostFlag(const char *text, const char *tag, WORD16 event)
{
    int v;
    if (!Digit(text, tag, &v))
        return;
    int32_t flag = v;
    ExpPostLcm(event, &flag, sizeof flag);
}

void Reply(const char *name, const char *rx)
{
    ExpText t;
    t.Add("%s", name);
    SetMessageID(rx, t);
    if (t.ok())
        ExpMSendText(t.data(), t.size());
}

// The key of a status message: module, page 0 or 1 and key 0..19, each
// value ending one character before the next key.
bool KeyOf(const char *text, const char *last, ExpansionKeyMessage *k)
{
    // The parameter last names the tag that ends the key number, which differs between messages.
    // *k is written only after all checks, and the module number is passed on without a range
    // check.
    long no, page, key;
    if (ExpNumBetween(text, "EXP_NO:", "EXP_PAGE:", &no) != 0 ||
        ExpNumBetween(text, "EXP_PAGE:", "EXP_KEYNO:", &page) != 0 ||
        ExpNumBetween(text, "EXP_KEYNO:", last, &key) != 0)
        return false;
    if (page < 0 || page > 1 || key < 0 || key > 19)
        return false;
    k->ExpNo = static_cast<uint16_t>(no);
    k->ExpPage = static_cast<uint16_t>(page);
    k->ExpKeyNo = static_cast<uint16_t>(key);
    return true;
}

} // namespace

void ExpRevRegisterStatus(char *text, uint32_t, uint16_t)
{
    int n;
    const char *p = std::strstr(text, "ACCOUNT_NUM:");
    // The states array has four entries, so a larger account count is refused before the loop.
    if (p != nullptr && Digit(p, "ACCOUNT_NUM:", &n) && n >= 0 && n <= 4) {
        int32_t states[4] = {0, 0, 0, 0};
        p += std::strlen("ACCOUNT_NUM:");
        bool all = true;
        // The cursor moves past each match so that the next search finds the following account.
        // ACCOUNT_NUM:2 with _STATUS:1 and then _STATUS:0 gives {1, 0, 0, 0}; if fewer statuses
        // than accounts are found, no event is posted.
        for (int i = 0; i < n && all; ++i) {
            const char *s = std::strstr(p, "_STATUS:");
            all = s != nullptr && Digit(s, "_STATUS:", &states[i]);
            if (all)
                p = s + std::strlen("_STATUS:");
        }
        if (all)
            ExpPostLcm(EV_LCM_EXP_REGISTER_STATUS, states, sizeof states);
    }
    // The voice-mail request goes out whether or not the register status could be read, so a bad
    // text does not stall the exchange.
    ExpMSendVoiceMailReq();
}

void ExpRevDndStatus(char *text, uint32_t, uint16_t)
{
    PostFlag(text, "DND_FLAG:", EV_LCM_EXP_DND_STATUS);
}
void ExpRevRecordStatus(char *text, uint32_t, uint16_t)
{
    PostFlag(text, "RECORD_FLAG:", EV_LCM_EXP_RECORD_STATUS);
}
// The first "FLAG:" of the text, as the phone sends it.
void ExpRevHoldStatus(char *text, uint32_t, uint16_t)
{
    PostFlag(text, "FLAG:", EV_LCM_EXP_HOLD_STATUS);
}
void ExpRevVoiceMailStatus(char *text, uint32_t, uint16_t)
{
    PostFlag(text, "VOICEMAIL_STATUS:", EV_LCM_EXP_VOICEMAIL_STATUS);
}

// The flag is stored as soon as it is read, while the event waits for the number. A text without
// FORWARD_NUMBER therefore updates the flag and posts nothing.
void ExpRevForwardStatus(char *text, uint32_t, uint16_t)
{
    int flag;
    if (!Digit(text, "FORWARD_FLAG:", &flag))
        return;
    std::atomic_ref<int32_t>(forward_status.ForwardFlag).store(flag, std::memory_order_relaxed);
    const char *p = std::strstr(text, "FORWARD_NUMBER");
    if (p == nullptr)
        return;
    p += std::strlen("FORWARD_NUMBER");
    // The test keeps the pointer from stepping over the terminator when the text ends right after
    // the tag.
    if (*p != '\0')
        ++p; // the separator
    ExpCopyField(forward_status.number, sizeof forward_status.number, p, std::strcspn(p, "\n"));
    ExpPostLcm(EV_LCM_EXP_FORWARD_STATUS, nullptr, 0);
}

// The key and the status are required; without them there is neither an event nor an
// acknowledgement. The account id is optional and stays 0 in the zeroed struct when absent.
void ExpRevLineStatus(char *text, uint32_t, uint16_t)
{
    ExpansionStatus st{};
    int status;
    if (!KeyOf(text, "LINE_STATUS:", &st.Key) || !Digit(text, "LINE_STATUS:", &status))
        return;
    st.Status = static_cast<uint16_t>(status);
    int aid;
    bool haveAid = Digit(text, "LINE_AID:", &aid);
    if (haveAid)
        st.Aid = static_cast<uint16_t>(aid);
    const char *name = std::strstr(text, "LINE_AID_NAME:");
    // The id indexes the eight rows of AidName, so the name is stored only for 0 to 7. This comes
    // before the event, so the screen finds the new name when it handles the status.
    if (name != nullptr && haveAid && aid >= 0 && aid < 8) {
        name += std::strlen("LINE_AID_NAME:");
        ExpCopyField(AidName[aid], sizeof AidName[aid], name, std::strcspn(name, "\n"));
    }
    ExpPostLcm(EV_LCM_EXP_LINE_STATUS, &st, sizeof st);
    Reply("EXP_LINE_STATUS_ACK\n", text);
}

// Both values are read as whole numbers, unlike the one-character line status. BLF_STATUS: ends
// the key number and also starts the status, so the tags must keep this order.
void ExpRevBlfStatus(char *text, uint32_t, uint16_t)
{
    ExpansionStatus st{};
    long status, led;
    if (!KeyOf(text, "BLF_STATUS:", &st.Key) ||
        ExpNumBetween(text, "BLF_STATUS:", "BLF_LED_STATUS:", &status) != 0 ||
        ExpNumAfter(text, "BLF_LED_STATUS:", &led) != 0)
        return;
    st.Status = static_cast<uint16_t>(status);
    st.Led_Status = static_cast<uint16_t>(led);
    ExpPostLcm(EV_LCM_EXP_BLF_STATUS, &st, sizeof st);
    Reply("EXP_BLF_STATUS_ACK\n", text);
}

void ExpRevScreensaver(char *text, uint32_t, uint16_t)
{
    long v = 0;
    if (ExpNumBetween(text, "<ScreensaverMode:", ">\n", &v) != 0)
        return;
    const int mode = static_cast<int>(v);
    // The hook may be unset; the message is acknowledged all the same.
    if (auto set = gExpLinkHooks.SetScreensaverMode)
        set(mode);
    Reply("EXP_SCREENSAVER_ACK\n", text);
}

// Keys run from 0 to 39 in one flat range with no page, and the bound guards the two LED arrays.
// Color and event are both parsed before either is stored, so a bad text changes neither.
void ExpRevLedEvent(char *text, uint32_t, uint16_t)
{
    long key;
    if (ExpNumBetween(text, "EXP_KEYNO:", "LED_COLOR:", &key) != 0 || key < 0 || key > 39)
        return;
    const char *after = std::strstr(text, "EXP_KEYNO:");
    int color, event;
    // LED_EVENT: is searched from the key tag onwards, so an earlier occurrence in the text is
    // passed over.
    if (!Digit(text, "LED_COLOR:", &color) || !Digit(after, "LED_EVENT:", &event))
        return;
    std::atomic_ref<int32_t>(xb_led_s.xb_led_color[key]).store(color, std::memory_order_relaxed);
    // The event is stored one higher than received: '0' becomes 1 and '2' becomes 3, so readers of
    // the table must allow for the offset.
    std::atomic_ref<int32_t>(xb_led_s.xb_led_event[key]).store(event + 1, std::memory_order_relaxed);
    ExpPostLcm(EV_LCM_EXP_REDRAW, nullptr, 0);
}

namespace
{

// The restart follows from the board's scan; the socket closes now so that
// nothing else is handled before it. The flag stays set: nothing reopens it.
void RebootAndClose(uint32_t ip, int kind)
{
    // A request from an address other than the linked phone's is ignored and leaves the socket
    // open.
    if (!ExpFromLinkedPhone(ip))
        return;
    ExpNeedReboot(kind);
    CloseUdpSocket(ExpKeyPos);
}

} // namespace

// Differs from ExpRevReboot only in the kind handed on, 4 here and 1 there; the text itself is not
// read.
void ExpRevRestart(char *, uint32_t ip, uint16_t)
{
    RebootAndClose(ip, 4);
}
void ExpRevReboot(char *, uint32_t ip, uint16_t)
{
    RebootAndClose(ip, 1);
}
