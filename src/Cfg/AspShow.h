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
// clang-format off
#define ASP_STATUS_HOOKS_SLOTS(X) \
    /* Line state of channel 0..3: 1 off hook, 2 not connected, else on hook. */ \
    X(WebGetHookStatus, uint16_t(uint16_t chn)) \
    X(GetAccountRegStatus, int(int aid)) /* non-zero: registered */ \
    X(GetDNDStatus, int(int aid)) /* non-zero: do-not-disturb on */ \
    /* Forward number of type 1 always, 2 busy, 4 no answer into out (40 bytes). */ \
    X(GetForwardInfo, int(int aid, char *out, int CFType)) \
    X(GetPPPStatus, int()) /* non-zero: the PPPoE link runs */ \
    /* Appends "DSP--" with the versions to the text in dst; returns the new length. */ \
    X(GetDspVerShowStr, int(char *dst, size_t size)) \
    X(free_mem, int()) /* free, buffer and cache memory in KB */ \
    /* The SIP TLS trust file's 512-byte HTML summary or upload error, and */ \
    /* 1 when the file was loaded. The certificate fields in it are escaped */ \
    /* by their writer. */ \
    X(SipCAfileInfo, char *()) \
    X(SipCAfileCheckOk, int()) \
    /* Screen hooks: each returns a count or success above 0. */ \
    X(GetWebLanguageNum, int()) \
    X(SetWebLanguageShow, int(char *buf, int n)) \
    X(WebLanguageScript, int(char *buf, int n)) \
    X(GetScreenSaveNum, int()) \
    X(SetOnePhotoScreenSave, int(char *buf, int n, int deleteflag)) \
    X(AddScreenPhoto, int(char *list))
HOOK_TABLE(AspStatusHooks, ASP_STATUS_HOOKS_SLOTS);
// clang-format on
extern AspStatusHooks gAspStatusHooks;
