// Page template engine: fills a page's scripts "<% key selector %>" from the
// configuration record and the device's state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "RTOS/oss/vos/hook_slots.h"

// Renders the page `src` of `len` bytes into `dst` (cleared first; it grows
// as needed). Returns the bytes written, 0 when the page holds no "<%" (the
// page is then served unchanged).
int File2Buffer(const char *src, std::string &dst, int len);

// Appends the rendering of key pNo with selector character sNo (255: none)
// to dst; returns the bytes appended, 0 for a key without a rendering.
size_t AspShow(std::string &dst, uint16_t pNo, uint8_t sNo);

// First position of s that is not white space; null for null.
const char *skipWhite(const char *s);
char *skipWhite(char *s);

// Programmable-key function names by function number 0..46.
extern const char *const DssKeyStr[47];
int GetDssKeyStrNum();

// HTML-escapes & < > " ' of the n bytes at s onto dst; returns bytes appended.
size_t AspAppendEscaped(std::string &dst, const char *s, size_t n);

// The choice digit of a selector: "0".."9" 0..9, "A".."F" 10..15, else -1.
int AspSelectorDigit(uint8_t sNo);

// Status keys and computed blocks (AspStatus.cpp): sorted key list.
typedef size_t (*AspStatusFn)(std::string &dst, uint16_t key, uint8_t sNo);
struct AspStatusKey {
    uint16_t key;
    AspStatusFn fn;
};
extern const AspStatusKey AspStatusKeys[];
extern const size_t AspStatusKeyCount;
const AspStatusKey *AspFindStatusKey(uint16_t key);

// Texts other parts leave for the pages.
extern char UrLBuffer[64];  // page to return to after a save (GET hook)
extern char *CsvBufPtr;     // contacts preview from malloc, or null (contacts upload)
extern int CsvBufLen;       // its length
extern char NATTypeStr[64]; // last NAT type of the STUN client

// 1: the logged-in web user counts as the administrator.
int GetCurAdminUser();

// Sources of other subsystems, filled by the start wiring; a null one (in a
// test, or where this device type has no such source) reads as a line on
// hook, an account unregistered, no DND, no forward, PPP down, no texts.
struct AspStatusHooks {
    // Line state of channel 0..3: 1 off hook, 2 not connected, else on hook.
    uint16_t (*WebGetHookStatus)(uint16_t chn);
    int (*GetAccountRegStatus)(int aid); // non-zero: registered
    int (*GetDNDStatus)(int aid);        // non-zero: do-not-disturb on
    // Forward number of type 1 always, 2 busy, 4 no answer into out (40 bytes).
    int (*GetForwardInfo)(int aid, char *out, int CFType);
    int (*GetPPPStatus)(); // non-zero: the PPPoE link runs
    // Appends "DSP--" with the versions to the text in dst; returns the new length.
    int (*GetDspVerShowStr)(char *dst, size_t size);
    int (*free_mem)(); // free, buffer and cache memory in KB
    // The SIP TLS trust file's 512-byte HTML summary or upload error, and
    // 1 when the file was loaded. The certificate fields in it are escaped
    // by their writer.
    char *(*SipCAfileInfo)();
    int (*SipCAfileCheckOk)();
    // Screen hooks: each returns a count or success above 0.
    int (*GetWebLanguageNum)();
    int (*SetWebLanguageShow)(char *buf, int n);
    int (*WebLanguageScript)(char *buf, int n);
    int (*GetScreenSaveNum)();
    int (*SetOnePhotoScreenSave)(char *buf, int n, int deleteflag);
    int (*AddScreenPhoto)(char *list);
};
// clang-format off
#define ASP_STATUS_HOOKS_SLOTS(X) X(WebGetHookStatus) X(GetAccountRegStatus) X(GetDNDStatus) X(GetForwardInfo) \
    X(GetPPPStatus) X(GetDspVerShowStr) X(free_mem) X(SipCAfileInfo) X(SipCAfileCheckOk) X(GetWebLanguageNum) \
    X(SetWebLanguageShow) X(WebLanguageScript) X(GetScreenSaveNum) X(SetOnePhotoScreenSave) X(AddScreenPhoto)
HOOK_TABLE_CHECK(AspStatusHooks, ASP_STATUS_HOOKS_SLOTS);
// clang-format on
extern AspStatusHooks gAspStatusHooks;
