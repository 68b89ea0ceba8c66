#include "Cfg/CfgSetter.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgStore.h"
#include "Cfg/CfgText.h"
#include "Cfg/cfg_account.h"
#include "Cfg/cfg_network.h"
#include "Global/build_profile.h"
#include "RTOS/midware/zv_log.h"

LCMSendIMStruct StSmsSendMessage;
SipAccountCallBack gSipCallBack[SIP_CALLBACK_NUM];
CfgSetterServices gCfgSetterServices = {
    nullptr, nullptr, nullptr, [](uint8_t enable) { SetVPNEnable(enable); }, nullptr, nullptr, CfgSetAccountForward,
};

namespace {

constexpr size_t kStrBufSize = 258;

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void RemoveBlanks(char *s)
{
    char *w = s;
    for (char *r = s; *r != '\0'; ++r)
        if (*r != ' ')
            *w++ = *r;
    *w = '\0';
}

// Stores v in the member's width.
void StoreNumber(void *m, CfgValueKind kind, long v)
{
    switch (kind) {
    case CFG_KIND_U8: {
        uint8_t b = static_cast<uint8_t>(v);
        std::memcpy(m, &b, 1);
        break;
    }
    case CFG_KIND_U16: {
        uint16_t w = static_cast<uint16_t>(v);
        std::memcpy(m, &w, 2);
        break;
    }
    case CFG_KIND_U32: {
        uint32_t d = static_cast<uint32_t>(v);
        std::memcpy(m, &d, 4);
        break;
    }
    case CFG_KIND_I32: {
        int32_t d = static_cast<int32_t>(v);
        std::memcpy(m, &d, 4);
        break;
    }
    default:
        break;
    }
}

void StoreText(const CfgKeyEntry *e, char *m, const char *value)
{
    size_t bound = e->bound ? e->bound : static_cast<size_t>(-1);
    CfgCopyText(m, e->size, value, bound);
}

// Conversion of a value for the numeric set codes.
long ConvertNumber(const CfgKeyEntry *e, const char *s)
{
    char c = s[0];
    switch (e->set) {
    case CFG_SET_F:
    case CFG_SET_F2:
        return c == '1' ? 1 : 0;
    case CFG_SET_C2:
        return c == '1' ? 1 : c == '2' ? 2 : 0;
    case CFG_SET_C3:
        return c == '1' ? 1 : c == '2' ? 2 : c == '3' ? 3 : 0;
    case CFG_SET_D8:
        return (c >= '1' && c <= '8') ? c - '0' : 0;
    case CFG_SET_M3: {
        long v = std::atoi(s);
        return v > 3 ? 0 : static_cast<uint8_t>(v);
    }
    case CFG_SET_M8: {
        long v = std::atoi(s);
        return v > 8 ? 0 : static_cast<uint8_t>(v);
    }
    case CFG_SET_VOL: {
        uint8_t b = static_cast<uint8_t>(std::atoi(s));
        return b > 14 ? 8 : b;
    }
    default:
        return std::atoi(s);
    }
}

// The member's factory default (only text keys restore theirs).
void StoreDefault(const CfgKeyEntry *e, void *m)
{
    if (e->kind == CFG_KIND_TEXT)
        CfgCopyText(static_cast<char *>(m), e->size, CfgDefaultTextOfKey(e->key));
    else
        StoreNumber(m, e->kind, 0);
}

void SetPassword(const CfgKeyEntry *e, char *member, const char *value, int loginType)
{
    if (value == nullptr || value[0] == '\0')
        return;  // an empty value keeps the password
    char cut[30];
    CfgCopyText(cut, sizeof cut, value, 29);
    const CfgSetterServices &s = gCfgSetterServices;
    if (loginType >= 0 && s.IsWebsWorking && s.IsWebsWorking() && member[0] != '\0' &&
        std::strcmp(cut, member) != 0 && s.umGetUserPassword) {
        const char *user = CfgGetLoginUserName(loginType);
        char *old = user ? s.umGetUserPassword(user) : nullptr;
        if (old != nullptr) {
            // The store gets the same (cut) value the record keeps.
            if (std::strcmp(old, cut) != 0 && s.umSetUserPassword)
                s.umSetUserPassword(user, cut);
            std::free(old);
        }
    }
    StoreText(e, member, cut);
}

void SetAccountActive(const CfgKeyEntry *e, uint8_t *m, const char *value)
{
    int pid = 0;
    static const uint16_t keys[4] = {271, 401, 501, 601};
    for (int i = 0; i < 4; ++i)
        if (keys[i] == e->key)
            pid = i;
    if (value != nullptr && value[0] == '1') {
        if (*m != 1 && gSipCallBack[SIP_ACCOUNT_ACTIVE])
            gSipCallBack[SIP_ACCOUNT_ACTIVE](pid);
        *m = 1;
    } else if (value != nullptr && value[0] == '2') {
        *m = 2;
    } else {
        if (*m != 0 && gSipCallBack[SIP_ACCOUNT_DEACTIVE])
            gSipCallBack[SIP_ACCOUNT_DEACTIVE](pid);
        *m = 0;
    }
}

// Keys that are not plain record members.
bool SetOutsideKey(uint16_t key, const char *value)
{
    const CfgSetterServices &s = gCfgSetterServices;
    if (key >= 8170 && key <= 8175) {
        if (s.SetSnmpLongValue)
            s.SetSnmpLongValue(key - 8170, value ? value : "");
        return true;
    }
    if (key == 8629) {
        if (value == nullptr)
            CfgBuffer.VPNActive = 0;
        else if (s.SetVPNEnable)
            s.SetVPNEnable(static_cast<uint8_t>(std::atoi(value)));
        else
            CfgBuffer.VPNActive = static_cast<uint8_t>(std::atoi(value));
        return true;
    }
    if (key >= 30000 && key <= 30073 && key % 10 <= 3) {
        int aid = (key - 30000) / 10, kind = key % 10;
        if (s.SetAccountForward) {
            if (kind == 3) {
                uint8_t rings = value ? static_cast<uint8_t>(std::atoi(value)) : 0;
                s.SetAccountForward(aid, 3, nullptr, rings == 0 ? 5 : rings);
            } else {
                s.SetAccountForward(aid, kind, value ? value : "", 0);
            }
        }
        return true;
    }
    if (key == 58100) {
        StSmsSendMessage.aid = value ? std::atoi(value) : 0;
        return true;
    }
    if (key == 58101 || key == 58102) {
        char *dst = key == 58101 ? StSmsSendMessage.PhoneNumber : StSmsSendMessage.msg;
        size_t cap = key == 58101 ? sizeof StSmsSendMessage.PhoneNumber : sizeof StSmsSendMessage.msg;
        CfgCopyText(dst, cap, value);
        return true;
    }
    return false;
}

}  // namespace

void PrePro_vStr(char *StrBuf)
{
    if (StrBuf == nullptr || std::strlen(StrBuf) <= 2)
        return;
    char *p = StrBuf;
    for (;;) {
        p = std::strchr(p, '%');
        if (p == nullptr || p[1] == '\0' || p[2] == '\0')
            return;
        int hi = HexValue(p[1]), lo = HexValue(p[2]);
        if (hi < 0 || lo < 0)
            return;
        *p = static_cast<char>(hi * 16 + lo);
        std::memmove(p + 1, p + 3, std::strlen(p + 3) + 1);
        ++p;
    }
}

int IsAllQuestionMark(const char *StrBuf)
{
    if (StrBuf == nullptr || StrBuf[0] == '\0')
        return 0;
    for (const char *p = StrBuf; *p; ++p)
        if (*p != '?')
            return 0;
    return 1;
}

int str_all_isxdigit(const char *str)
{
    if (str == nullptr || str[0] == '\0')
        return 0;
    for (const char *p = str; *p; ++p)
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return 0;
    return 1;
}

bool CfgTextValueIsSafe(const char *value)
{
    if (value == nullptr)
        return true;
    for (const char *p = value; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == '&' && IsBreak(p + 1))
            return false;
    }
    return true;
}

void WebsSetCfgValue(uint16_t pNo, const char *_vStr, int IEFlag, int CommonFlag)
{
    // 1. overlong values are ignored
    if (_vStr != nullptr && std::strlen(_vStr) > kStrBufSize - 1)
        return;
    // 2. private copy, decoded when it came from outside
    char StrBuf[kStrBufSize] = {};
    if (_vStr != nullptr) {
        std::memcpy(StrBuf, _vStr, std::strlen(_vStr));
        if (IEFlag != 0)
            PrePro_vStr(StrBuf);
    }
    const char *value = _vStr != nullptr ? StrBuf : nullptr;

    // 4. (the shared-file rule needs the key's entry)
    const CfgKeyEntry *e = CfgFindKey(pNo);
    if (CommonFlag == 1 && e != nullptr && (e->flags & CFG_KEY_NOSHARE))
        return;
    if (e == nullptr) {
        zv_printf("WebsSetCfgValue:Unsupport P%d!\n", pNo);
        return;
    }
    if (e->set == CFG_SET_NONE)
        return;

    bool textual = e->kind == CFG_KIND_TEXT || e->set == CFG_SET_X;
    if (textual && !CfgTextValueIsSafe(value)) {
        zv_printf("WebsSetCfgValue: P%d refused, value holds control characters or a key\n", pNo);
        return;
    }
    if (e->set == CFG_SET_X || e->offset < 0) {
        SetOutsideKey(pNo, value);
        return;
    }

    void *m = CfgKeyMember(&CfgBuffer, e);
    if (pNo == 2 || pNo == 196) {
        SetPassword(e, static_cast<char *>(m), value, pNo == 2 ? 0 : 1);
        return;
    }
    if (pNo == 4) {
        SetPassword(e, static_cast<char *>(m), value, -1);
        return;
    }
    if (pNo == 271 || pNo == 401 || pNo == 501 || pNo == 601) {
        SetAccountActive(e, static_cast<uint8_t *>(m), value);
        return;
    }
    if (pNo == 8678) {
        if (value == nullptr) {
            CfgBuffer.LogFontSize = DeviceType == DEVICE_TYPE_PHONE_2LINE_B ? 2 : 1;
        } else {
            uint8_t v = static_cast<uint8_t>(std::atoi(value));
            bool changed = v != CfgBuffer.LogFontSize;
            CfgBuffer.LogFontSize = v;
            if (changed && gCfgSetterServices.UpdateFontSize)
                gCfgSetterServices.UpdateFontSize();
        }
        return;
    }

    // 5. empty values
    if (value == nullptr || value[0] == '\0') {
        switch (e->empty) {
        case CFG_EMPTY_KEEP:
            return;
        case CFG_EMPTY_DEFAULT:
            StoreDefault(e, m);
            return;
        case CFG_EMPTY_VALUE:
            if (e->kind == CFG_KIND_TEXT)
                StoreText(e, static_cast<char *>(m), e->emptyText ? e->emptyText : "");
            else
                StoreNumber(m, e->kind, e->emptyNum);
            return;
        case CFG_EMPTY_ZERO:
            if (e->kind == CFG_KIND_TEXT)
                std::memset(m, 0, e->size);
            else
                StoreNumber(m, e->kind, e->zeroGives ? e->zeroGives : 0);
            return;
        }
        return;
    }

    char work[kStrBufSize];
    std::memcpy(work, StrBuf, sizeof work);
    if (e->flags & CFG_KEY_SPACES)
        RemoveBlanks(work);
    if ((e->flags & CFG_KEY_QMARK) && IsAllQuestionMark(work))
        return;

    if (e->set == CFG_SET_T) {
        StoreText(e, static_cast<char *>(m), work);
    } else if (e->set == CFG_SET_T2) {
        std::memcpy(m, work, 2);  // exactly two characters, no terminator
    } else {
        long v = ConvertNumber(e, work);
        if (v == 0 && e->zeroGives)
            v = e->zeroGives;
        StoreNumber(m, e->kind, v);
    }
}
