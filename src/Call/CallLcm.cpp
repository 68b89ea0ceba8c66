// Call events and notices for the screen bridge.
#include <cstdio>
#include <cstring>

#include "Call/CallCtlData.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

namespace
{

// Copies at most maxChars characters and cuts to the buffer: with cap 32 and maxChars 39, 31
// characters plus the terminator are written. A null source leaves dst as it was, so callers clear
// it beforehand. cap must be at least 1.
void Copy(char *dst, std::size_t cap, const char *src, std::size_t maxChars)
{
    if (src == nullptr)
        return;
    const std::size_t n = maxChars < cap - 1 ? maxChars : cap - 1;
    std::snprintf(dst, n + 1, "%s", src);
}

// Allowing calls without registration overrides the other two tests; otherwise the account must be
// both active and valid. CallSendEvent2Lcm and SendDial2Lcm drop their message when this is false.
bool AccountCanCall(int aid)
{
    if (CfgGetAllowOutCallWithoutReg(aid) == 1)
        return true;
    return CfgGetAccountActive(aid) == 1 && CfgGetAccountValide(aid) == 1;
}

// Events outside these ranges go to the screen with empty peer fields, even when the call record
// holds a peer.
bool CarriesPeer(uint16_t ev)
{
    return (ev >= 2261 && ev <= 2267) || (ev >= 2273 && ev <= 2275) || ev == 2285 || ev == 2292 ||
           ev == 2293 || ev == 2336;
}

void SendConfLines(const CallCtlDataStruct *rec, uint16_t event)
{
    const uint16_t want = event == EV_LCM_CONF_HOLD_LINES ? CALLS_STATE_CONF_HOLD : CS_STATE_CONF;
    TLCMConfLines list;
    // Unused entries stay 0xFFFF, because 0 is a real line number and would otherwise be read as a
    // member.
    for (auto &l : list.Line)
        l = 0xFFFF;
    int n = 0;
    for (uint16_t line = 0; line < CALL_MAX_LINE && n < 8; ++line)
        if (rec->LineCSState[line] == want)
            list.Line[n++] = line;
    // An empty list is not sent, so the screen gets no message when no line is in the wanted
    // state.
    if (n > 0)
        CallSendMsg(event, &list, sizeof list, LcmPid);
}

// The own fields of a notice without a call; false for an account outside
// the table.
bool OwnFields(TLCMCallData *d, int aid, uint16_t Line)
{
    if (aid < 0 || aid >= AidNums)
        return false;
    std::memset(d, 0, sizeof *d);
    d->Index = static_cast<int16_t>(Line);
    d->Account = static_cast<int16_t>(aid);
    Copy(d->SelfName, sizeof d->SelfName, CfgGetAccountCallerName(aid), 31);
    Copy(d->SelfNumber, sizeof d->SelfNumber, CfgGetAccountUserID(aid), 39);
    return true;
}

void SendValue(uint16_t event, int32_t value)
{
    CallPostMsg(event, &value, sizeof value, LcmPid);
}

// The full 64 bytes are sent, zero-filled behind the name. Longer names are cut to 63 characters,
// and a null name sends an empty text.
void SendName(uint16_t event, const char *name)
{
    char buf[64] = {};
    Copy(buf, sizeof buf, name, 63);
    CallPostMsg(event, buf, sizeof buf, LcmPid);
}

} // namespace

void CallSendEvent2Lcm(CallCtlDataStruct *rec, uint16_t Line, uint16_t event)
{
    const bool reg = event == EV_LCM_ACCOUNT_UNREGISTERED || event == EV_LCM_ACCOUNT_REGISTERED;
    // For the two registration events Line carries the account number. For others the account
    // comes from the line table, and a line outside that table falls back to account 0.
    int aid = reg ? Line : (Line < CALL_MAX_LINE ? rec->Line2Aid[Line] : 0);
    zv_printf("CallCtl: SendEvent2Lcm: aid %d, Line: %d, event 0x%x\n", aid, Line, event);
    if (aid >= AidNums)
        aid = 0;
    if (!AccountCanCall(aid))
        return;
    // Conference events have a message of their own, a list of lines, and do not use the call data
    // below.
    if (event == EV_LCM_CONF_LINES || event == EV_LCM_CONF_RELEASED_LINES ||
        event == EV_LCM_CONF_HOLD_LINES || event == EV_LCM_CONF_CREATED_LINES) {
        SendConfLines(rec, event);
        return;
    }
    // The clamped value is only for indexing CallSetup; the message still reports the Line that
    // was passed in.
    const uint16_t line = Line < CALL_MAX_LINE ? Line : 0;
    const CS_P_SETUP_Struct &cs = rec->CallSetup[line];
    TLCMCallData d{};
    d.Index = static_cast<int16_t>(Line);
    d.Account = static_cast<int16_t>(aid);
    Copy(d.SelfName, sizeof d.SelfName, cs.SelfName, 31);
    Copy(d.SelfNumber, sizeof d.SelfNumber, CfgGetAccountUserID(aid), 39);
    if (CarriesPeer(event)) {
        Copy(d.PeerName, sizeof d.PeerName, cs.PeerName, 31);
        Copy(d.PeerNumber, sizeof d.PeerNumber, cs.PeerNumber, 31);
    }
    if (event == EV_LCM_KEYPAD_LOCK || event == EV_LCM_KEYPAD_UNLOCK)
        zv_printf("Call2Lcm: ===========LOCK OR UNLOCK KEYPAD===========\n");
    if (event == EV_LCM_NO_VOICEMAIL_ID)
        zv_printf("Call2Lcm: ============VOICE MAIL ID IS NULL==========\n");
    d.did = cs.SipInfo.did;
    CallSendMsg(event, &d, sizeof d, LcmPid);
}

// cftype selects one of four numbers by the values 1, 2, 4 and 8. Another value, such as the
// combination 3, sends nothing. A number that is empty still gives a notice, with the peer number
// blank.
void SendForwardInfo2LCM(int aid, int cftype, uint16_t Line)
{
    TLCMCallData d;
    if (!OwnFields(&d, aid, Line))
        return;
    const AccountInfoStruct &a = AccountInfo[aid];
    const char *number = cftype == 1   ? a.ALL_CF_Number
                         : cftype == 2 ? a.BUSY_CF_Number
                         : cftype == 4 ? a.DELAY_CF_Number
                         : cftype == 8 ? a.TEMP_CF_Number
                                       : nullptr;
    if (number == nullptr)
        return;
    if (number[0] != '\0')
        Copy(d.PeerNumber, sizeof d.PeerNumber, number, 31);
    CallSendMsg(EV_LCM_FORWARD_INFO, &d, sizeof d, LcmPid);
}

void SendDial2Lcm(const uint8_t *digits, int len, uint16_t Line, int aid)
{
    // Accounts with bit 8 set are mapped to account 0, so 8 to 15 all become 0; the next test
    // catches the remaining values outside the table.
    if ((aid & 8) != 0)
        aid = 0;
    // Beyond the account table: the account the line process dials on by default.
    if (aid < 0 || aid >= AidNums)
        aid = 0;
    if (!AccountCanCall(aid))
        return;
    TLCMCallData d{};
    d.Index = static_cast<int16_t>(Line);
    d.Account = static_cast<int16_t>(aid);
    Copy(d.SelfName, sizeof d.SelfName, CfgGetAccountCallerName(aid), 30);
    Copy(d.SelfNumber, sizeof d.SelfNumber, CfgGetAccountUserID(aid), 39);
    // At most 39 digits are shown. A negative len makes the loop run zero times, and the cleared
    // structure ends the text.
    const int n = digits == nullptr ? 0 : (len < 39 ? len : 39);
    for (int i = 0; i < n; ++i) {
        const uint8_t k = digits[i];
        // Digits arrive as key codes, not characters: 5 becomes 5 as text, 10 becomes * and 11
        // becomes #. The remainder keeps any other value a decimal digit, so 12 shows as 2.
        d.PeerNumber[i] = k == 10 ? '*' : k == 11 ? '#' : static_cast<char>('0' + (k % 10));
    }
    d.did = -1;
    CallSendMsg(EV_LCM_DIALLED_DIGITS, &d, sizeof d, LcmPid);
}

// A null PeerName stops the notice, whereas an empty one is sent with the name left blank. A null
// or empty number likewise leaves its field blank.
void SendCalledIdentifyInfo2LCM(int aid, const char *PeerName, const char *PeerNumber, uint16_t Line)
{
    TLCMCallData d;
    if (PeerName == nullptr || !OwnFields(&d, aid, Line))
        return;
    if (PeerName[0] != '\0')
        Copy(d.PeerName, sizeof d.PeerName, PeerName, 39);
    if (PeerNumber != nullptr && PeerNumber[0] != '\0')
        Copy(d.PeerNumber, sizeof d.PeerNumber, PeerNumber, 39);
    CallSendMsg(EV_LCM_CALLED_IDENTITY, &d, sizeof d, LcmPid);
}

// Only Flag 1 reports the function as on; every other value is sent as off.
void SendDNDInfo2LCM(int aid, int Flag, uint16_t Line)
{
    TLCMCallData d;
    if (OwnFields(&d, aid, Line))
        CallSendMsg(Flag == 1 ? EV_LCM_DND_ON : EV_LCM_DND_OFF, &d, sizeof d, LcmPid);
}

void SendNoMissCall2LCM(int aid, uint16_t Line)
{
    TLCMCallData d;
    if (!OwnFields(&d, aid, Line))
        return;
    zv_printf("****CallCtl Send No Miss Call Msg To Lcm!!!!\n");
    CallSendMsg(EV_LCM_NO_MISSED_CALL, &d, sizeof d, LcmPid);
}

void ReqLCMShowInfo(int index)
{
    // Indexes outside 0 to 8 are dropped without a message.
    if (index >= 0 && index <= 8)
        SendValue(EV_LCM_SHOW_INFO, index);
}

void UpdatePhoneBookXmlCallBack()
{
    SendValue(EV_LCM_PHONEBOOK_CHANGED, 1);
}
void UpdateScreenSaver()
{
    SendValue(EV_LCM_SCREENSAVER, 1);
}
void UpdateSoftkeyLayout()
{
    SendValue(EV_LCM_SOFTKEY_LAYOUT, 1);
}
void UpdateFontSize()
{
    SendValue(EV_LCM_FONT_SIZE, 1);
}
// The name is copied into the message, so the caller's buffer may be reused after the return.
void ScreenSaverChange(const char *name)
{
    SendName(EV_LCM_SCREENSAVER_FILE, name);
}
void ContactsPhotoChange(const char *name)
{
    SendName(EV_LCM_CONTACT_PHOTO, name);
}
void SendOnHookDial2Lcm(const char *) {}
void RecordInfoReport2LCM(int) {}
