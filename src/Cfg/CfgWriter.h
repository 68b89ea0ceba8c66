// The P-key text of the configuration record: "Flag=", "&CheckSum=", one
// "&P<key>=<value>" item per stored key in the table's writing order, "&end".
#pragma once

#include <cstddef>

#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgRecord.h"

// Size of the configuration file and of every buffer the text is built in.
constexpr int CFG_TEXT_SIZE = 16384;

// Appends the text of `src` to the NUL-terminated text in `dst`, a buffer of
// CFG_TEXT_SIZE bytes (callers zero it). Returns the length of the text in
// `dst`, or -1 with `dst` untouched when a pointer is null, `dst` holds no
// terminator, or the whole text would not fit: a cut text would silently
// drop the keys after the cut at the next start.
int Codec_CfgBuf_to_str(const CfgStructTg *src, char *dst);

// Length of the text Codec_CfgBuf_to_str would write for `src` (it fits
// when below CFG_TEXT_SIZE), and of one key's value in it.
size_t CfgTextLength(const CfgStructTg *src);
size_t CfgKeyTextLength(const CfgStructTg *src, const CfgKeyEntry &e);

// Whether a text value of `n` characters reads back whole from the written
// text, whatever key follows it (no "&" in it would end it there).
bool CfgValueReadsBack(const char *v, size_t n);
