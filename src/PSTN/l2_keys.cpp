// The DSS (programmable) key functions of the line states.
#include <cstring>

#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_ops.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/log/zv_log.h"

using namespace l2;

namespace
{

// Both flags must be nonzero. The index is not checked here, so callers test its range first and
// rely on the short circuit of their conditions.
bool account_usable(int aid)
{
    return CfgGetAccountActive(aid) != 0 && CfgGetAccountValide(aid) != 0;
}

// The key's account: 255 is written back as 0; -1 outside the accounts.
int key_account(DssKeyAttrStruct &k)
{
    if (k.aid == 255)
        k.aid = 0;
    // The range test comes after the 255 mapping, so such a key is served by account 0. The change
    // stays in the key's entry, and later reads through L2GetDssKeyAttr's pointer find 0.
    return k.aid >= 0 && k.aid < AidNums ? k.aid : -1;
}

void key_to_call(WORD16 event, WORD16 key)
{
    // The channel field is 0 whatever channel the press came from; XPhoneProKeyPro fills its own
    // PHY_INFO because it passes the real one.
    PHY_INFO p{0, key};
    to_call(event, &p, sizeof p);
}

PHY_INFO phy_of(const BYTE *data)
{
    PHY_INFO p{};
    // data is a plain byte buffer that may not be aligned for PHY_INFO, hence the copy instead of
    // a cast. It must hold at least sizeof(PHY_INFO) bytes; no length is passed to check.
    std::memcpy(&p, data, sizeof p);
    return p;
}

int dtmf_code(char c)
{
    // Tone codes give '0' the value 10, '*' 11 and '#' 12. L2DssPrefixKeyPro stores 0, 10 and 11
    // for the same characters, so the two mappings can't be shared.
    if (c == '*')
        return 11;
    if (c == '#')
        return 12;
    if (c == '0')
        return 10;
    if (c >= '1' && c <= '9')
        return c - '0';
    return -1;
}

} // namespace

int XPhoneProKeyPro(WORD16 Chn, WORD16 key)
{
    const int aid = CfgGetMultiKeyAid(key);
    const char *user = CfgGetMultiKeyUserId(key);
    // The range is tested before account_usable so that a bad index never reaches the account
    // settings.
    if (aid < 0 || aid >= AidNums || !account_usable(aid) || user == nullptr || user[0] == '\0')
        return -1;
    PHY_INFO p{Chn, key};
    to_call(EV_CALL_PROG_KEY, &p, sizeof p);
    return 0;
}

int L2DssBLFKeyPro(LineCallDataST *line, WORD16 key)
{
    DssKeyAttrStruct *k = L2GetDssKeyAttr(key);
    if (k == nullptr)
        return -1;
    const int aid = key_account(*k);
    if (aid < 0 || !account_usable(aid))
        return -1;
    WORD16 event;
    const char *target;
    if (k->DssType == DSS_BLF) {
        event = 434;
        target = k->Value;
    } else if (k->DssType == DSS_BLFList) {
        event = 435;
        target = L2GetBLFListKeyValue(key);
    } else {
        return -1;
    }
    // The target is only tested for presence. The event carries the key number alone, so the text
    // itself is not sent.
    if (target == nullptr || target[0] == '\0')
        return -1;
    // Stopped only after all the checks: a refused key leaves the hotline countdown running.
    stop_timer(line->tid_Hotline);
    key_to_call(event, key);
    return 0;
}

int L2DssSCAKeyPro(WORD16 key)
{
    DssKeyAttrStruct *k = L2GetDssKeyAttr(key);
    if (k == nullptr)
        return -1;
    const int aid = key_account(*k);
    if (aid < 0 || k->Value[0] == '\0' || !account_usable(aid))
        return -1;
    const int state = L2MultiKeyState(key);
    // Only these two states refuse the key. Without a MultiKeyState hook the state is 0 and the
    // key goes through.
    if (state == 60 || state == 100)
        return -1;
    key_to_call(461, key);
    return 0;
}

int L2IdleDSSSpeedDialKeyPro(LineCallDataST *line, WORD16 event, WORD16 key)
{
    DssKeyAttrStruct *k = L2GetDssKeyAttr(key);
    if (k == nullptr)
        return -1;
    // Here 255 means whichever account is available at this press, where key_account would settle
    // on 0. If none is available the -1 fails the next test.
    const int aid = k->aid == 255 ? L2GetFirstAvaliableAid() : k->aid; // not stored
    if (aid < 0 || aid >= AidNums || k->Value[0] == '\0' || !account_usable(aid))
        return -1;
    stop_timer(line->tid_Hotline);
    key_to_call(event, key);
    return 0;
}

void L2DssCallParkKeyPro(BYTE *data)
{
    const PHY_INFO p = phy_of(data);
    if (const DssKeyAttrStruct *k = L2GetDssKeyAttr(p.Line); k && k->Value[0] != '\0')
        key_to_call(439, p.Line);
}

void L2DssRecordKeyPro(BYTE *data)
{
    const PHY_INFO p = phy_of(data);
    if (L2GetDssKeyAttr(p.Line))
        key_to_call(455, p.Line);
}

void L2DssPrivateHoldKeyPro(BYTE *data)
{
    const PHY_INFO p = phy_of(data);
    if (L2GetDssKeyAttr(p.Line))
        key_to_call(460, p.Line);
}

namespace
{
void url_key(BYTE *data, WORD16 event, const char *missing)
{
    const PHY_INFO p = phy_of(data);
    const DssKeyAttrStruct *k = L2GetDssKeyAttr(p.Line);
    // The message goes out as a "%s" argument, so a percent sign in it would not be read as a
    // format.
    if (k && k->Value[0] != '\0')
        key_to_call(event, p.Line);
    else
        zv_printf("%s", missing);
}
} // namespace

void L2DssURLRecordKeyPro(BYTE *data)
{
    url_key(data, 456, "DssURLRecordKey: There isn't any URL, please check the setting!!!\n");
}

void L2DssURLKeyPro(BYTE *data)
{
    url_key(data, EV_L2_DSS_URL, "DssURLKey: There isn't any URL, please check the setting!!!\n");
}

void L2DssTransferKeyPro(BYTE *data, ChnCallDataST *chn, LineCallDataST *line)
{
    const PHY_INFO p = phy_of(data);
    // A key without a value acts as the ordinary transfer key and hands on the untouched data.
    if (const DssKeyAttrStruct *k = L2GetDssKeyAttr(p.Line); k && k->Value[0] != '\0')
        key_to_call(449, p.Line);
    else
        OffHookTransferKeyPro(data, chn, line);
}

void L2DssGroupListeningPro()
{
    BSPOpenGroupListening();
}

// Sends one digit per call and keeps its place in DssDTMFIndex; the timer carries the key in its
// upper 16 bits for the next step. With the value "12", the first call sends code 1, sets the
// index to 1 and starts the timer; the second sends code 2, reaches the length 2 and resets the
// index to 0.
void L2DssDTMFKeyPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 key)
{
    const DssKeyAttrStruct *k = L2GetDssKeyAttr(key);
    if (k == nullptr || k->Value[0] == '\0') {
        zv_printf("DssDTMFKey: there isn't DTMF digit, please check setting!!!\n");
        return;
    }
    const std::size_t len = strnlen(k->Value, sizeof k->Value);
    // The index outlives the call, so it may lie past the end of a shorter value, for instance
    // after another key was used; it then starts over.
    if (chn->DssDTMFIndex < 0 || static_cast<std::size_t>(chn->DssDTMFIndex) >= len)
        chn->DssDTMFIndex = 0;
    const char c = k->Value[chn->DssDTMFIndex];
    const int code = dtmf_code(c);
    if (code < 0) {
        // A bad character drops the rest of the value: no timer is started, and the next press
        // begins at the first digit.
        chn->DssDTMFIndex = 0;
        zv_printf("DssDTMFKey: error DTMF digit %c, please check setting!!!\n", c);
        return;
    }
    DTMFCodeStruct d{{0, chn->CurActiveLine}, static_cast<WORD16>(code), 200};
    to_call(EV_L2_DIGIT, &d, sizeof d);
    chn->DssDTMFIndex += 1;
    if (static_cast<std::size_t>(chn->DssDTMFIndex) < len)
        start_timer(line->tid_DssDTMF, 20, 2, WORD32(key) << 16);
    else
        chn->DssDTMFIndex = 0;
}

int L2DssPrefixKeyPro(ChnCallDataST *chn, LineCallDataST *line, WORD16 key)
{
    const DssKeyAttrStruct *k = L2GetDssKeyAttr(key);
    if (k == nullptr)
        return -1;
    if (k->Value[0] == '\0') {
        zv_printf("DssDTMFKey: there isn't any Prefix, please check setting!!!\n");
        return -1;
    }
    const std::size_t len = strnlen(k->Value, sizeof k->Value);
    std::size_t digits = 0;
    // Counting comes before clear_number, so a refused prefix leaves the number already collected
    // intact. Other characters don't count: "12-3" gives 3, and 41 digits are refused.
    for (std::size_t i = 0; i < len; ++i)
        digits += k->Value[i] == '*' || k->Value[i] == '#' || (k->Value[i] >= '0' && k->Value[i] <= '9');
    if (digits > kMaxDigits)
        return -1; // more than the number holds: refused, nothing stored
    DTMFInfoStruct &n = line->DTMFInfo;
    clear_number(n);
    const bool to_screen = IsPhone == 1 && DeviceType != DEVICE_TYPE_RING_LED_PHONE_A &&
                           DeviceType != DEVICE_TYPE_COMPACT_PHONE_A;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = k->Value[i];
        // Digits are stored as values, not characters: "1*0" becomes 1, 10, 0 with len 3. A stored
        // 0 is a real digit, so the number can't be handled as a C string.
        int d = c == '*' ? 10 : c == '#' ? 11 : (c >= '0' && c <= '9') ? c - '0' : -1;
        if (d < 0) {
            zv_printf("DssDTMFKey: error DTMF digit %c, please check setting!!!\n", c);
            continue;
        }
        n.Number[n.len++] = static_cast<char>(d);
        if (to_screen) {
            DTMFCodeStruct s{{0, key}, static_cast<WORD16>(d), 50};
            to_lcm(EV_L2_DIGIT, &s, sizeof s);
        }
    }
    // A value with no dialable character, such as "-", still returns 0 but leaves the number empty
    // and this flag unchanged.
    if (n.len > 0)
        line->First_DTMF = 1;
    // Only a phone without an LCD gets the timer here, and a timeout setting of 0 starts none.
    if (IsPhone == 1 && IsLcdPhone == 0)
        if (WORD16 counts = GetDtmfTimeOut10ms(0))
            start_timer(line->tid_DTMF, counts, 5, WORD32(chn->CurActiveLine) << 16);
    return 0;
}
