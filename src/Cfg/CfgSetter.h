// The key setter: applies one P-key and its value to the configuration
// record. Every text that reaches the record (stored file, web form,
// provisioned or uploaded file) goes through WebsSetCfgValue.
#pragma once

#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

// IEFlag: 0 stored file (taken literally), 1 web form, 2 provisioned or
// uploaded file (both %XX-decoded). CommonFlag 1: a file shared by every
// device of the model, which cannot set device-specific keys.
// 0 when the key took the value (or kept its member by its own rule), -1
// when nothing was stored: unknown key, value refused (control bytes, an
// embedded key, or a text that would no longer fit in the file), overlong
// value, or a device key in a shared file. Refusals log the key, never the
// value.
int WebsSetCfgValue(uint16_t pNo, const char *_vStr, int IEFlag, int CommonFlag);

// Decodes %XX escapes in place; stops at the first "%" not followed by two
// hexadecimal digits.
void PrePro_vStr(char *StrBuf);

// 1 for a non-empty text made only of "?".
int IsAllQuestionMark(const char *StrBuf);

// 1 for a non-empty text made only of hexadecimal digits.
int str_all_isxdigit(const char *str);

// Whether a text value may be stored: no control bytes, and no "&" that the
// reader would take for the start of another key when the file is read
// back. Refused values are logged (without their text) and not stored.
bool CfgTextValueIsSafe(const char *value);

// The text-message request that keys P58100..P58102 fill; call control sends
// it when the web page asks.
struct LCMSendIMStruct {
    int32_t aid;
    char PhoneNumber[40];
    char msg[256];
};
extern LCMSendIMStruct StSmsSendMessage;

// Account callbacks the SIP process registers at start (slot index).
enum { SIP_ACCOUNT_ACTIVE = 0, SIP_ACCOUNT_DEACTIVE = 1, SIP_CALLBACK_NUM = 2 };
typedef void (*SipAccountCallBack)(int pid);
extern SipAccountCallBack gSipCallBack[SIP_CALLBACK_NUM];

// Services of other subsystems the setter calls; each owner sets its entry
// at start (null: the service is not running, nothing is called).
// clang-format off
#define CFG_SETTER_SERVICES_SLOTS(X) \
    X(IsWebsWorking, int()) /* web server running */ \
    X(umGetUserPassword, char *(const char *user)) /* malloc'd copy or null */ \
    X(umSetUserPassword, int(const char *user, const char *password)) \
    X(SetVPNEnable, void(uint8_t enable)) /* stores VPNActive itself */ \
    X(UpdateFontSize, void()) /* tells the screen */ \
    X(SetSnmpLongValue, void(int index, const char *value)) \
    /* Forward state of account a: kind 0 always, 1 busy, 2 delay number, */ \
    /* 3 delay rings (value is then the number). */ \
    X(SetAccountForward, void(int aid, int kind, const char *number, uint8_t rings))
HOOK_TABLE(CfgSetterServices, CFG_SETTER_SERVICES_SLOTS);
// clang-format on
extern CfgSetterServices gCfgSetterServices;
