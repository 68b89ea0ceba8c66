// UTF-8 text of the module screen: character helpers, Arabic shaping with
// right-to-left run reversal before the kit draws, and cutting to a width.
#pragma once

#include "RTOS/oss/vos/hook_slots.h"

#include <cstddef>
#include <cstdint>

#include "gui/gui.h"

// Byte length of a UTF-8 sequence by its first byte.
extern const unsigned char utf8_look_for_table[256];
// Base letter, final, initial, medial and isolated form.
extern const unsigned short Arbic_Position[76][5];
// Letters that join on both sides, and the letters that take a join from before.
extern const unsigned short theSet1[22];
extern const unsigned short theSet2[53];

// Sizes of the text that ZVDrawText handles: 127 bytes and its terminator.
constexpr int ZV_TEXT_BUF = 128;
// Work buffers of CopyMbStrHandler, and the output that always holds its
// result (a 255-byte text cut and given "..", with the terminator).
constexpr int ZV_CUT_BUF = 256;
constexpr int ZV_CUT_OUT = ZV_CUT_BUF + 2;

// The font whose charset the conversions use (the screen's NameFont); the
// screen fills it. None: UTF-8.
// clang-format off
#define UTF8_TEXT_HOOKS_SLOTS(X) \
    X(text_font, GUI_FONT())
HOOK_TABLE(Utf8TextHooks, UTF8_TEXT_HOOKS_SLOTS);
// clang-format on
extern Utf8TextHooks gUtf8TextHooks;

int getUtf8Length(const char *text);
// Characters start .. min(end, length) - 1 in new memory (free it); none when
// start is not below the length or memory is short.
char *subUtfString(const char *text, int start, int end);
// Writes up to max_chars character lengths; a character that would run past
// len is cut off (terminator at its first byte). Returns the character count.
int SetStrPos(char *text, int len, int *lens, int max_chars);
void utf8printf(const char *text, int number);
// Appends characters first + n down to first of shaped, read backwards from
// the byte offset end, to the text in out (out_size bytes in all).
void mbscopybuf(const char *shaped, char *out, const int *lens, int end, int first, int n, size_t out_size);
int isFromTheSet1(unsigned short c);
int isFromTheSet2(unsigned short c);
// Shapes one word and appends it in UTF-8 to out; stops at the last whole
// character that fits out_size with the terminator.
void DeformArabic(const unsigned short *cps, int n, char *out, size_t out_size);
// Shapes every right-to-left word, copies the rest; 0 for an empty input.
int ParaseArabic(const unsigned short *cps, int n, char *out, size_t out_size);
// 1 when out (at least ZV_TEXT_BUF bytes) holds the shaped text in drawing
// order, 0 when the text is drawn unchanged. Cuts text at 127 bytes in place.
int MBSReadSpecialChange(char *text, char *out, size_t out_size);
int ZVDrawText(GUI_HDC hdc, const char *text, int count, GUI_RECT *rc, unsigned format);
int ZVTextOut(GUI_HDC hdc, int x, int y, const char *text);
// Copies text, or its head and "..", fitting max_width pixels in the DC's font.
int CopyMbStrHandler(GUI_HDC hdc, const char *text, char *out, int max_width, size_t out_size);
