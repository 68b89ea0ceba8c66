// The P-key text reader: every way a setting enters the record goes through
// GetPostCfg, which cuts the text into key and value pairs for the setter.
#pragma once

#include <cstdint>

// Where a text comes from: the stored file is taken literally, everything
// else is %XX-decoded by the setter.
enum {
    CFG_FROM_FLASH = 0,
    CFG_FROM_WEB = 1,
    CFG_FROM_FILE = 2,
};

// Reads every "P<key>=<value>" pair of the first `len` bytes of `ptr` (or up
// to its first NUL) and hands each to WebsSetCfgValue in text order. With
// IEFlag 1 (web form) a "+" in a value becomes a blank in the caller's buffer.
void GetPostCfg(char *ptr, int len, int IEFlag, int CommonFlag);

// What GetPostCfg would find in the text, nothing applied: the number of
// pairs whose key the record has, and in *keyHits those of `key`.
int CfgTextPairs(const char *ptr, int len, uint16_t key, int *keyHits);

// Whether the text after an "&" starts a new pair ("P12=", "U3=", "Update",
// "end").
int IsBreak(const char *str);

// Replaces every "+" by a blank in the first `len` characters (16-bit count).
void ChangePlus2Space(char *ptr, unsigned len);

// The "&CheckSum=" number from the first 32 bytes of a text, 0 when absent.
uint16_t GetCfgCheckSum(const char *src);

// Stored file: applies every pair. A text without "Flag=" at its start or
// "&end" at its end is logged; one without its end mark is taken as cut
// short and its last pair is dropped (the key keeps its default). Returns 0
// for a whole text, 1 for one without those marks.
int CfgApplyStoredText(char *ptr, int len);
