// UTF-8 text and Arabic shaping for the module screen. The kit draws in
// logical order without joining, so every key page text comes through here.
#include "RTOS/oss/vos/hook_slots.h"
#include "phone/utf8_text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "RTOS/midware/log/zv_log.h"

Utf8TextHooks gUtf8TextHooks{};
HOOK_TABLE_REPORT(gUtf8TextHooks);

namespace
{

constexpr unsigned char fill_lengths(int b)
{
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF8 ? 4 : b < 0xFC ? 5 : b < 0xFE ? 6 : 1;
}

struct look_table {
    unsigned char v[256];
    constexpr look_table() : v()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = fill_lengths(i);
    }
};
constexpr look_table kLook;

} // namespace

const unsigned char utf8_look_for_table[256] = {
#define R16(b)                                                                                               \
    kLook.v[b], kLook.v[b + 1], kLook.v[b + 2], kLook.v[b + 3], kLook.v[b + 4], kLook.v[b + 5],              \
        kLook.v[b + 6], kLook.v[b + 7], kLook.v[b + 8], kLook.v[b + 9], kLook.v[b + 10], kLook.v[b + 11],    \
        kLook.v[b + 12], kLook.v[b + 13], kLook.v[b + 14], kLook.v[b + 15]
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
};

const unsigned short Arbic_Position[76][5] = {
    // Arabic letters: Presentation Forms-B.
    {0x0630, 0xFEAC, 0xFEAB, 0xFEAC, 0xFEAB},
    {0x062F, 0xFEAA, 0xFEA9, 0xFEAA, 0xFEA9},
    {0x062C, 0xFE9E, 0xFE9F, 0xFEA0, 0xFE9D},
    {0x062D, 0xFEA2, 0xFEA3, 0xFEA4, 0xFEA1},
    {0x062E, 0xFEA6, 0xFEA7, 0xFEA8, 0xFEA5},
    {0x0647, 0xFEEA, 0xFEEB, 0xFEEC, 0xFEE9},
    {0x0639, 0xFECA, 0xFECB, 0xFECC, 0xFEC9},
    {0x063A, 0xFECE, 0xFECF, 0xFED0, 0xFECD},
    {0x0641, 0xFED2, 0xFED3, 0xFED4, 0xFED1},
    {0x0642, 0xFED6, 0xFED7, 0xFED8, 0xFED5},
    {0x062B, 0xFE9A, 0xFE9B, 0xFE9C, 0xFE99},
    {0x0635, 0xFEBA, 0xFEBB, 0xFEBC, 0xFEB9},
    {0x0636, 0xFEBE, 0xFEBF, 0xFEC0, 0xFEBD},
    {0x0637, 0xFEC2, 0xFEC3, 0xFEC4, 0xFEC1},
    {0x0643, 0xFEDA, 0xFEDB, 0xFEDC, 0xFED9},
    {0x0645, 0xFEE2, 0xFEE3, 0xFEE4, 0xFEE1},
    {0x0646, 0xFEE6, 0xFEE7, 0xFEE8, 0xFEE5},
    {0x062A, 0xFE96, 0xFE97, 0xFE98, 0xFE95},
    {0x0627, 0xFE8E, 0xFE8D, 0xFE8E, 0xFE8D},
    {0x0644, 0xFEDE, 0xFEDF, 0xFEE0, 0xFEDD},
    {0x0628, 0xFE90, 0xFE91, 0xFE92, 0xFE8F},
    {0x064A, 0xFEF2, 0xFEF3, 0xFEF4, 0xFEF1},
    {0x0633, 0xFEB2, 0xFEB3, 0xFEB4, 0xFEB1},
    {0x0634, 0xFEB6, 0xFEB7, 0xFEB8, 0xFEB5},
    {0x0638, 0xFEC6, 0xFEC7, 0xFEC8, 0xFEC5},
    {0x0632, 0xFEB0, 0xFEAF, 0xFEB0, 0xFEAF},
    {0x0648, 0xFEEE, 0xFEED, 0xFEEE, 0xFEED},
    {0x0629, 0xFE94, 0xFE93, 0xFE94, 0xFE93},
    {0x0649, 0xFEF0, 0xFEEF, 0xFEF0, 0xFEEF},
    {0x0631, 0xFEAE, 0xFEAD, 0xFEAE, 0xFEAD},
    {0x0624, 0xFE86, 0xFE85, 0xFE86, 0xFE85},
    {0x0621, 0xFE80, 0xFE80, 0xFE80, 0xFE80},
    {0x0626, 0xFE8A, 0xFE8B, 0xFE8C, 0xFE89},
    {0x0623, 0xFE84, 0xFE83, 0xFE84, 0xFE83},
    {0x0622, 0xFE82, 0xFE81, 0xFE82, 0xFE81},
    {0x0625, 0xFE88, 0xFE87, 0xFE88, 0xFE87},
    // Extended letters: Presentation Forms-A; the medial column holds the initial form.
    {0x06CC, 0xFBFD, 0xFBFE, 0xFBFE, 0xFBFC},
    {0x06D0, 0xFBE5, 0xFBE6, 0xFBE6, 0xFBE4},
    {0x06C9, 0xFBE3, 0xFBE3, 0xFBE3, 0xFBE2},
    {0x06C5, 0xFBE1, 0xFBE1, 0xFBE1, 0xFBE0},
    {0x06CB, 0xFBDF, 0xFBDF, 0xFBDF, 0xFBDE},
    {0x0677, 0xFBDD, 0xFBDD, 0xFBDD, 0xFBDD},
    {0x06C8, 0xFBDC, 0xFBDC, 0xFBDC, 0xFBDB},
    {0x06C6, 0xFBDA, 0xFBDA, 0xFBDA, 0xFBD9},
    {0x06C7, 0xFBD8, 0xFBD8, 0xFBD8, 0xFBD7},
    {0x06AD, 0xFBD4, 0xFBD5, 0xFBD5, 0xFBD3},
    {0x06D3, 0xFBB1, 0xFBB1, 0xFBB1, 0xFBB0},
    {0x06D2, 0xFBAF, 0xFBAF, 0xFBAF, 0xFBAE},
    {0x06BE, 0xFBAB, 0xFBAC, 0xFBAC, 0xFBAA},
    {0x06C1, 0xFBA7, 0xFBA8, 0xFBA8, 0xFBA6},
    {0x06C0, 0xFBA5, 0xFBA5, 0xFBA5, 0xFBA4},
    {0x06BB, 0xFBA1, 0xFBA2, 0xFBA2, 0xFBA0},
    {0x06BA, 0xFB9F, 0xFB9F, 0xFB9F, 0xFB9E},
    {0x06B1, 0xFB9B, 0xFB9C, 0xFB9C, 0xFB9A},
    {0x06B3, 0xFB97, 0xFB98, 0xFB98, 0xFB96},
    {0x06AF, 0xFB93, 0xFB94, 0xFB94, 0xFB92},
    {0x06A9, 0xFB8F, 0xFB90, 0xFB90, 0xFB8E},
    {0x0691, 0xFB8D, 0xFB8D, 0xFB8D, 0xFB8C},
    {0x0698, 0xFB8B, 0xFB8B, 0xFB8B, 0xFB8A},
    {0x0688, 0xFB89, 0xFB89, 0xFB89, 0xFB88},
    {0x068E, 0xFB87, 0xFB87, 0xFB87, 0xFB86},
    {0x068C, 0xFB85, 0xFB85, 0xFB85, 0xFB84},
    {0x068D, 0xFB83, 0xFB83, 0xFB83, 0xFB82},
    {0x0687, 0xFB7F, 0xFB80, 0xFB80, 0xFB7E},
    {0x0686, 0xFB7B, 0xFB7C, 0xFB7C, 0xFB7A},
    {0x0683, 0xFB77, 0xFB78, 0xFB78, 0xFB76},
    {0x0684, 0xFB73, 0xFB74, 0xFB74, 0xFB72},
    {0x06A6, 0xFB6F, 0xFB70, 0xFB70, 0xFB6E},
    {0x06A4, 0xFB6B, 0xFB6C, 0xFB6C, 0xFB6A},
    {0x0679, 0xFB67, 0xFB68, 0xFB68, 0xFB66},
    {0x067F, 0xFB63, 0xFB64, 0xFB64, 0xFB62},
    {0x067A, 0xFB5F, 0xFB60, 0xFB60, 0xFB5E},
    {0x0680, 0xFB5B, 0xFB5C, 0xFB5C, 0xFB5A},
    {0x067E, 0xFB57, 0xFB58, 0xFB58, 0xFB56},
    {0x067B, 0xFB53, 0xFB54, 0xFB54, 0xFB52},
    {0x0671, 0xFB51, 0xFB51, 0xFB51, 0xFB50},
};

const unsigned short theSet1[22] = {
    0x062C, 0x062D, 0x062E, 0x0647, 0x0639, 0x063A, 0x0641, 0x0642, 0x062B, 0x0635, 0x0636,
    0x0637, 0x0643, 0x0645, 0x0646, 0x062A, 0x0644, 0x0628, 0x064A, 0x0633, 0x0634, 0x0638,
};

const unsigned short theSet2[53] = {
    0x0627, 0x0623, 0x0625, 0x0622, 0x062F, 0x0630, 0x0631, 0x0632, 0x0648, 0x0624, 0x0629,
    0x0649, 0x0698, 0x06CC, 0x06D0, 0x06C9, 0x06C5, 0x06CB, 0x0677, 0x06C8, 0x06C6, 0x06C7,
    0x06AD, 0x06D3, 0x06D2, 0x06BE, 0x06C1, 0x06C0, 0x06BB, 0x06BA, 0x06B1, 0x06B3, 0x06AF,
    0x06A9, 0x0691, 0x0698, 0x0688, 0x068E, 0x068C, 0x068D, 0x0687, 0x0686, 0x0683, 0x0684,
    0x06A6, 0x06A4, 0x0679, 0x067F, 0x067A, 0x0680, 0x067E, 0x067B, 0x0671,
};

namespace
{

enum { COL_FINAL = 1, COL_INITIAL = 2, COL_MEDIAL = 3, COL_ISOLATED = 4 };

// Bytes of the character at p with avail bytes left: a well-formed sequence
// whole; one that runs past avail as its full length (the caller cuts it);
// any other byte alone, drawn as a replacement mark. The first-byte table
// would take "\xFD" and the five bytes after it as one character.
int char_len(const unsigned char *p, int avail)
{
    const unsigned c = p[0];
    int n;
    unsigned lo = 0x80, hi = 0xBF; // the second byte's range
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    else
        return 1;
    for (int i = 1; i < n; ++i) {
        if (i >= avail || p[i] == 0)
            return i >= avail ? n : 1;
        const unsigned b = p[i];
        if (i == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80)
            return 1;
    }
    return n;
}

// Bidirectional classes, as far as numbers and neutrals need them.
enum bidi : uint8_t { B_L, B_R, B_AL, B_EN, B_AN, B_ES, B_ET, B_CS, B_NSM, B_ON, B_WS, B_BN };

bidi class_of(unsigned c)
{
    if (c >= '0' && c <= '9')
        return B_EN;
    if (c == ' ' || c == '\t')
        return B_WS;
    if (c == '+' || c == '-')
        return B_ES;
    if (c == '#' || c == '$' || c == '%' || (c >= 0xA2 && c <= 0xA5) || c == 0xB0 || c == 0x066A)
        return B_ET;
    if (c == ',' || c == '.' || c == '/' || c == ':' || c == 0xA0 || c == 0x060C)
        return B_CS;
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? B_L : c < 0x20 ? B_BN : B_ON;
    if (c == 0x200C || c == 0x200D)
        return B_BN;
    if (c == 0xFFFD)
        return B_ON;
    if ((c >= 0x0660 && c <= 0x0669) || c == 0x066B || c == 0x066C)
        return B_AN;
    if (c >= 0x06F0 && c <= 0x06F9)
        return B_EN;
    if ((c >= 0x064B && c <= 0x065F) || c == 0x0670)
        return B_NSM;
    if (c >= 0x0591 && c < 0x0600)
        return B_R;
    if ((c >= 0x0600 && c < 0x077F) || (c > 0xFB4F && c < 0xFC3F) || (c > 0xFE70 && c <= 0xFEFE))
        return B_AL;
    if (c >= 0xFB1D && c <= 0xFB4F)
        return B_R;
    return B_L;
}

bool is_neutral(bidi b)
{
    return b == B_ON || b == B_WS || b == B_BN;
}

// Embedding levels of a line drawn left to right (level 0): the weak-type
// rules for numbers and the neutral rules, without the rest of the
// bidirectional algorithm. Neutrals at the start go with what follows them
// and trailing ones count right-to-left, as the screen has always drawn them.
void resolve_levels(const unsigned short *cps, int n, uint8_t *level)
{
    bidi t[ZV_TEXT_BUF];
    for (int i = 0; i < n; ++i)
        t[i] = class_of(cps[i]);
    // A mark takes the class of what it marks; European digits after an
    // Arabic letter are Arabic numbers; Arabic letters are then right-to-left.
    bidi strong = B_L;
    for (int i = 0; i < n; ++i) {
        if (t[i] == B_NSM)
            t[i] = i > 0 ? t[i - 1] : B_L;
        if (t[i] == B_L || t[i] == B_R || t[i] == B_AL)
            strong = t[i];
        else if (t[i] == B_EN && strong == B_AL)
            t[i] = B_AN;
    }
    for (int i = 0; i < n; ++i)
        if (t[i] == B_AL)
            t[i] = B_R;
    // One separator between two numbers of one kind joins them.
    for (int i = 1; i + 1 < n; ++i) {
        if (t[i - 1] == B_EN && t[i + 1] == B_EN && (t[i] == B_ES || t[i] == B_CS))
            t[i] = B_EN;
        else if (t[i - 1] == B_AN && t[i + 1] == B_AN && t[i] == B_CS)
            t[i] = B_AN;
    }
    // Terminators next to European digits belong to the number.
    for (int i = 0; i < n; ++i) {
        if (t[i] != B_ET)
            continue;
        int j = i;
        while (j < n && t[j] == B_ET)
            ++j;
        const bool number = (i > 0 && t[i - 1] == B_EN) || (j < n && t[j] == B_EN);
        for (; i < j; ++i)
            t[i] = number ? B_EN : B_ON;
        --i;
    }
    strong = B_L;
    for (int i = 0; i < n; ++i) {
        if (t[i] == B_ES || t[i] == B_CS)
            t[i] = B_ON;
        if (t[i] == B_L || t[i] == B_R)
            strong = t[i];
        else if (t[i] == B_EN && strong == B_L)
            t[i] = B_L;
    }
    // A run of neutrals between two sides of one direction takes it (numbers
    // count right-to-left), else the line's left-to-right.
    auto side = [](bidi b) { return b == B_L ? B_L : B_R; };
    for (int i = 0; i < n;) {
        if (!is_neutral(t[i])) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && is_neutral(t[j]))
            ++j;
        const bidi after = j < n ? side(t[j]) : B_R;
        const bidi before = i > 0 ? side(t[i - 1]) : after;
        for (int k = i; k < j; ++k)
            t[k] = before == after ? after : B_L;
        i = j;
    }
    for (int i = 0; i < n; ++i)
        level[i] = t[i] == B_L ? 0 : t[i] == B_R ? 1 : 2;
}

// The drawing order of characters at those levels: from the highest level
// down to 1, every run at that level or above is turned round.
void visual_order(const uint8_t *level, int n, int *order)
{
    for (int i = 0; i < n; ++i)
        order[i] = i;
    for (int l = 2; l >= 1; --l)
        for (int i = 0; i < n;) {
            if (level[order[i]] < l) {
                ++i;
                continue;
            }
            int j = i;
            while (j < n && level[order[j]] >= l)
                ++j;
            for (int a = i, b = j - 1; a < b; ++a, --b)
                std::swap(order[a], order[b]);
            i = j;
        }
}

GUI_FONT charset_font()
{
    return gUtf8TextHooks.text_font ? gUtf8TextHooks.text_font() : nullptr;
}

bool is_rtl(unsigned c)
{
    return (c > 0x0590 && c < 0x077F) || (c > 0xFB00 && c < 0xFC3F) || (c > 0xFE70 && c <= 0xFEFE);
}

const unsigned short *shape_row(unsigned short c)
{
    if (!((c >= 0x0621 && c <= 0x064A) || (c >= 0x067E && c <= 0x06D5)))
        return nullptr;
    for (const auto &row : Arbic_Position)
        if (row[0] == c)
            return row;
    return nullptr;
}

// Appends one code point in the charset's bytes; false when it does not fit.
bool append_cp(unsigned short c, char *out, size_t out_size)
{
    size_t used = std::strlen(out);
    if (used + 1 >= out_size)
        return false;
    int k = gui_wcs_to_mbs(charset_font(), out + used, &c, 1, int(out_size - used - 1));
    if (k <= 0)
        return false;
    out[used + size_t(k)] = '\0';
    return true;
}

// Appends bytes [from, from + n) of src if they fit with the terminator.
bool append_bytes(char *out, size_t out_size, const char *src, size_t n)
{
    size_t used = std::strlen(out);
    if (used + n + 1 > out_size)
        return false;
    std::memcpy(out + used, src, n);
    out[used + n] = '\0';
    return true;
}

} // namespace

int getUtf8Length(const char *text)
{
    if (!text)
        return 0;
    const int len = int(std::strlen(text));
    int count = 0;
    for (int p = 0; p < len; p += utf8_look_for_table[static_cast<unsigned char>(text[p])])
        ++count;
    return count;
}

char *subUtfString(const char *text, int start, int end)
{
    if (!text || start < 0)
        return nullptr;
    const int len = getUtf8Length(text);
    if (start >= len)
        return nullptr;
    if (end > len)
        end = len;
    const int bytes = int(std::strlen(text));
    int p = 0, from = bytes, to = bytes;
    for (int i = 0; p < bytes; ++i) {
        if (i == start)
            from = p;
        if (i == end) {
            to = p;
            break;
        }
        p += utf8_look_for_table[static_cast<unsigned char>(text[p])];
    }
    if (to > bytes)
        to = bytes;
    if (to < from)
        to = from;
    char *s = static_cast<char *>(std::malloc(size_t(to - from) + 1));
    if (!s)
        return nullptr;
    std::memcpy(s, text + from, size_t(to - from));
    s[to - from] = '\0';
    return s;
}

int SetStrPos(char *text, int len, int *lens, int max_chars)
{
    if (!text || !lens)
        return 0;
    int count = 0, p = 0;
    while (p < len && text[p] && count < max_chars) {
        int n = char_len(reinterpret_cast<unsigned char *>(text + p), len - p);
        if (p + n > len) {
            text[p] = '\0';
            break;
        }
        lens[count++] = n;
        p += n;
    }
    return count;
}

void utf8printf(const char *text, int number)
{
    if (!text)
        return;
    zv_printf("UTF-8 Code %d", number);
    for (int i = 0; i < number && text[i]; ++i)
        zv_printf(",0x%x", static_cast<unsigned char>(text[i]));
    zv_printf("\n");
}

void mbscopybuf(const char *shaped, char *out, const int *lens, int end, int first, int n, size_t out_size)
{
    if (!shaped || !out || !lens)
        return;
    for (int k = first + n; k >= first; --k) {
        int start = end - lens[k];
        if (start < 0 || !append_bytes(out, out_size, shaped + start, size_t(lens[k])))
            return;
        end = start;
    }
}

int isFromTheSet1(unsigned short c)
{
    for (unsigned short s : theSet1)
        if (s == c)
            return 1;
    return 0;
}

int isFromTheSet2(unsigned short c)
{
    for (unsigned short s : theSet2)
        if (s == c)
            return 1;
    return 0;
}

void DeformArabic(const unsigned short *cps, int n, char *out, size_t out_size)
{
    if (!cps || !out)
        return;
    for (int i = 0; i < n; ++i) {
        unsigned short c = cps[i];
        if (const unsigned short *row = shape_row(c)) {
            bool after = i + 1 < n && (isFromTheSet1(cps[i + 1]) || isFromTheSet2(cps[i + 1]));
            bool before = i > 0 && isFromTheSet1(cps[i - 1]);
            c = row[after && before ? COL_MEDIAL : before ? COL_FINAL : after ? COL_INITIAL : COL_ISOLATED];
        }
        if (!append_cp(c, out, out_size))
            return;
    }
}

int ParaseArabic(const unsigned short *cps, int n, char *out, size_t out_size)
{
    if (!cps || !out || n <= 0)
        return 0;
    int word = -1;
    for (int i = 0; i < n; ++i) {
        if (is_rtl(cps[i])) {
            if (word < 0)
                word = i;
            continue;
        }
        if (word >= 0) {
            DeformArabic(cps + word, i - word, out, out_size);
            word = -1;
        }
        append_cp(cps[i], out, out_size);
    }
    if (word >= 0)
        DeformArabic(cps + word, n - word, out, out_size);
    return 1;
}

int MBSReadSpecialChange(char *text, char *out, size_t out_size)
{
    if (!text || !out || out_size == 0)
        return 0;
    out[0] = '\0';
    int len = int(std::strlen(text));
    if (len >= ZV_TEXT_BUF) {
        text[ZV_TEXT_BUF - 1] = '\0';
        len = ZV_TEXT_BUF - 1;
    }
    int lens[ZV_TEXT_BUF];
    const int count = SetStrPos(text, len, lens, ZV_TEXT_BUF);
    len = int(std::strlen(text));
    if (len == count || count <= 1)
        return 0;

    unsigned short cps[ZV_TEXT_BUF];
    GUI_FONT font = charset_font();
    bool any_rtl = false;
    for (int i = 0, off = 0; i < count; off += lens[i], ++i) {
        if (gui_mbs_to_wcs(font, &cps[i], text + off, lens[i], 1) != 1)
            cps[i] = 0xFFFD;
        const bidi b = class_of(cps[i]);
        any_rtl = any_rtl || b == B_R || b == B_AL;
    }
    // Numbers alone keep their order: nothing to turn.
    if (!any_rtl)
        return 0;

    char shaped[ZV_TEXT_BUF] = "";
    ParaseArabic(cps, count, shaped, sizeof shaped);
    int slens[ZV_TEXT_BUF];
    int n = SetStrPos(shaped, int(std::strlen(shaped)), slens, ZV_TEXT_BUF);
    // A shaped text cut at its buffer has fewer characters than the input.
    if (n > count)
        n = count;

    uint8_t level[ZV_TEXT_BUF];
    resolve_levels(cps, n, level);
    int order[ZV_TEXT_BUF], start[ZV_TEXT_BUF];
    visual_order(level, n, order);
    for (int i = 0, off = 0; i < n; off += slens[i], ++i)
        start[i] = off;
    for (int i = 0; i < n; ++i)
        append_bytes(out, out_size, shaped + start[order[i]], size_t(slens[order[i]]));
    return 1;
}

namespace
{

// The text to draw: at most 127 bytes of it, shaped when it needs it.
const char *prepare(const char *text, int count, char (&copy)[ZV_TEXT_BUF], char (&shaped)[ZV_TEXT_BUF])
{
    size_t n = std::strlen(text);
    if (count >= 0 && size_t(count) < n)
        n = size_t(count);
    if (n > ZV_TEXT_BUF - 1)
        n = ZV_TEXT_BUF - 1;
    std::memcpy(copy, text, n);
    copy[n] = '\0';
    return MBSReadSpecialChange(copy, shaped, sizeof shaped) ? shaped : copy;
}

} // namespace

int ZVDrawText(GUI_HDC hdc, const char *text, int count, GUI_RECT *rc, unsigned format)
{
    if (!text)
        return 0;
    char copy[ZV_TEXT_BUF], shaped[ZV_TEXT_BUF];
    return DrawText(hdc, prepare(text, count, copy, shaped), -1, rc, format);
}

int ZVTextOut(GUI_HDC hdc, int x, int y, const char *text)
{
    if (!text)
        return 0;
    char copy[ZV_TEXT_BUF], shaped[ZV_TEXT_BUF];
    return gui_text_out(hdc, x, y, prepare(text, -1, copy, shaped));
}

namespace
{

// Width of a text as ZVDrawText draws it: shaped, at most 127 bytes; a
// longer one never counts as fitting.
int drawn_width(GUI_HDC hdc, const char *text, int len)
{
    if (len > ZV_TEXT_BUF - 1)
        return INT_MAX;
    char copy[ZV_TEXT_BUF], shaped[ZV_TEXT_BUF];
    return gui_get_text_extent(hdc, prepare(text, len, copy, shaped), -1, nullptr);
}

} // namespace

int CopyMbStrHandler(GUI_HDC hdc, const char *text, char *out, int max_width, size_t out_size)
{
    if (!text || !out || out_size == 0)
        return -1;
    out[0] = '\0';
    char work[ZV_CUT_BUF];
    size_t len = std::strlen(text);
    if (len > ZV_CUT_BUF - 1)
        len = ZV_CUT_BUF - 1;
    std::memcpy(work, text, len);
    work[len] = '\0';
    int lens[ZV_CUT_BUF];
    const int count = SetStrPos(work, int(len), lens, ZV_CUT_BUF);
    len = std::strlen(work);

    // Shaping changes the widths (a run of joined letters may draw wider or
    // narrower than its letters alone): measure what will be drawn.
    int keep = 0; // bytes of work kept before ".."
    bool cut = drawn_width(hdc, work, int(len)) > max_width;
    if (!cut) {
        keep = int(len);
    } else {
        // Start from the characters that fit unshaped, then step by whole
        // characters to the longest head whose drawing with ".." fits.
        int fit = 0;
        gui_get_text_fit(hdc, work, int(len), max_width, &fit, nullptr);
        int k = 0, sum = 0;
        for (; k < count && sum + lens[k] < fit; ++k)
            sum += lens[k];
        char trial[ZV_CUT_BUF + 2];
        auto head_width = [&](int chars) {
            int bytes = 0;
            for (int c = 0; c < chars; ++c)
                bytes += lens[c];
            std::memcpy(trial, work, size_t(bytes));
            std::memcpy(trial + bytes, "..", 3);
            return drawn_width(hdc, trial, bytes + 2);
        };
        while (k > 0 && head_width(k) > max_width)
            --k;
        while (k + 1 < count && head_width(k + 1) <= max_width)
            ++k;
        keep = 0;
        for (int c = 0; c < k; ++c)
            keep += lens[c];
    }
    // Whole characters only, and room for ".." and the terminator.
    const size_t tail = cut ? 2 : 0;
    int k = 0;
    size_t used = 0;
    while (used < size_t(keep) && k < count && used + size_t(lens[k]) + tail + 1 <= out_size)
        used += size_t(lens[k++]);
    std::memcpy(out, work, used);
    if (cut && used + 3 <= out_size)
        std::memcpy(out + used, "..", 3);
    else
        out[used] = '\0';
    return 0;
}
