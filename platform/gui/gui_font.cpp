// TrueType logical fonts through FreeType, the charset conversions and text:
// DrawText in a rectangle, text at a point, extents and fitting.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <strings.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "gui/gui_internal.h"

namespace
{

// Turns text into pixels, widths and converted strings for the fonts it creates with FreeType.
// Text is decoded by next_char in the font's charset, and get_glyph supplies a cached coverage
// bitmap and advance for each character. line_width and draw_line walk the text in the same way,
// so measured and drawn positions agree. A DC without a selected font uses g_default, and most
// calls draw or measure nothing when that is null too. Drawing on the screen's pixels holds the
// screen lock, while g_ft_lock covers creating and destroying fonts.
enum charset { CS_UTF8 = 0, CS_LATIN1 = 1 };

// One rendered character. left and top place the bitmap relative to the pen and the baseline, top
// counting upwards; cover holds w * h coverage bytes without row padding.
struct glyph {
    int advance = 0;
    int left = 0, top = 0, w = 0, h = 0;
    std::vector<uint8_t> cover;
};

} // namespace

struct gui_font {
    FT_Face face = nullptr;
    FT_Face fallback = nullptr; // characters the face lacks; may be none
    int size = 0;
    charset cs = CS_UTF8;
    std::string family;
    char weight = 'r';
    int ascent = 0, height = 0;
    std::unordered_map<uint32_t, glyph> cache;
};

namespace
{

constexpr size_t kGlyphCacheMax = 4096;

// Guards g_ft, g_default and the opening and closing of faces, which share the one library. It is
// not recursive, so code that holds it must not call CreateLogFont, gui_destroy_font or
// default_font.
std::mutex g_ft_lock;
FT_Library g_ft = nullptr;
GUI_FONT g_default = nullptr;

const GUI_FAMILY_FILES *find_family(const char *family)
{
    const GUI_CONFIG *c = gui_config();
    for (int i = 0; i < c->family_count; ++i)
        if (c->families[i].family && std::strcmp(c->families[i].family, family) == 0)
            return &c->families[i];
    return nullptr;
}

// Glyphs of the fallback face are cached under their index with this bit.
constexpr uint32_t kFallbackKey = 0x80000000u;

// Rendered glyphs by glyph index: every character neither face has shares one.
const glyph &get_glyph(GUI_FONT f, uint32_t cp)
{
    FT_Face face = f->face;
    FT_UInt index = FT_Get_Char_Index(face, cp);
    uint32_t key = index;
    // FreeType returns index 0 for a character the face lacks, so the fallback is asked only then.
    // Both faces number their glyphs independently, hence the marked key.
    if (index == 0 && f->fallback != nullptr) {
        if (FT_UInt other = FT_Get_Char_Index(f->fallback, cp); other != 0) {
            face = f->fallback;
            index = other;
            key = other | kFallbackKey;
        }
    }
    // Neither face has the character, so the main face's U+FFFD is used. If that is missing too,
    // index 0 draws the face's own missing-glyph shape.
    if (index == 0 && cp != 0xFFFD)
        key = index = FT_Get_Char_Index(face, 0xFFFD);
    auto it = f->cache.find(key);
    if (it != f->cache.end())
        return it->second;
    // Clearing ends the life of every reference returned earlier, so callers must finish with one
    // glyph before asking for the next.
    if (f->cache.size() >= kGlyphCacheMax)
        f->cache.clear();
    glyph g;
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0 &&
        FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) == 0) {
        FT_GlyphSlot s = face->glyph;
        // The advance is in 1/64 pixel and rounded to nearest: 544 (8.5 pixels) becomes 576 >> 6 =
        // 9.
        g.advance = int((s->advance.x + 32) >> 6);
        g.left = s->bitmap_left;
        g.top = s->bitmap_top;
        g.w = int(s->bitmap.width);
        g.h = int(s->bitmap.rows);
        // Only 8-bit grey bitmaps are copied, row by row because FreeType's pitch can differ from
        // the width. Other formats keep their advance but draw nothing.
        if (s->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY && g.w > 0 && g.h > 0) {
            g.cover.resize(size_t(g.w) * g.h);
            for (int y = 0; y < g.h; ++y)
                std::memcpy(&g.cover[size_t(y) * g.w], s->bitmap.buffer + y * s->bitmap.pitch, size_t(g.w));
        } else {
            g.w = g.h = 0;
        }
    }
    // A glyph that failed to load is stored too, empty and with no advance, so it isn't tried
    // again on each use.
    return f->cache.emplace(key, std::move(g)).first->second;
}

// One character of the text in the font's charset; returns the bytes used.
int next_char(GUI_FONT f, const char *s, int n, uint32_t *cp)
{
    // Latin-1 bytes equal their code points. A null font is decoded as UTF-8, which gui_mbs_to_wcs
    // relies on.
    if (f && f->cs == CS_LATIN1) {
        *cp = static_cast<unsigned char>(*s);
        return 1;
    }
    return gui_detail::utf8_next(s, n, cp);
}

GUI_FONT font_of(gui_detail::dc *d)
{
    return d->font ? d->font : gui_detail::default_font();
}

// Sums the rounded advances without kerning; line breaks take no width.
int line_width(GUI_FONT f, const char *s, int n)
{
    int w = 0;
    for (int i = 0; i < n;) {
        uint32_t cp;
        i += next_char(f, s + i, n - i, &cp);
        if (cp == '\n' || cp == '\r')
            continue;
        w += get_glyph(f, cp).advance;
    }
    return w;
}

// Draws one line with its top-left corner at (x, y), clipped to clip.
void draw_line(gui_detail::dc *d, GUI_FONT f, const char *s, int n, int x, int y, const GUI_RECT &clip)
{
    const int base = y + f->ascent;
    const uint32_t col = d->text;
    for (int i = 0; i < n;) {
        uint32_t cp;
        i += next_char(f, s + i, n - i, &cp);
        if (cp == '\n' || cp == '\r')
            continue;
        // Past the right edge nothing more shows (bearings stay within a size).
        if (x - f->size >= clip.right)
            break;
        const glyph &g = get_glyph(f, cp);
        const int gx = x + g.left, gy = base - g.top;
        // The visible part in glyph coordinates: with clip.left 10 and gx 7, drawing starts at
        // column 3. clip must lie within the surface, since the pixel writes below have no other
        // bounds check.
        const int x0 = std::max(0, clip.left - gx), x1 = std::min(g.w, clip.right - gx);
        const int y0 = std::max(0, clip.top - gy), y1 = std::min(g.h, clip.bottom - gy);
        for (int yy = y0; yy < y1; ++yy) {
            uint32_t *row = gui_detail::pixel_at(d->s, 0, gy + yy);
            // The step is -1 on a turned surface, so columns then run backwards in memory from
            // pixel 0 of the row.
            const std::ptrdiff_t st = d->s.step;
            const uint8_t *cov = &g.cover[size_t(yy) * g.w];
            for (int xx = x0; xx < x1; ++xx)
                if (cov[xx])
                    row[(gx + xx) * st] = gui_detail::blend(row[(gx + xx) * st], col, cov[xx]);
        }
        x += g.advance;
    }
}

} // namespace

namespace gui_detail
{

std::string font_name(GUI_FONT f)
{
    if (!f)
        return "none";
    return f->family + "/" + f->weight + "/" + std::to_string(f->size);
}

GUI_FONT default_font()
{
    std::lock_guard<std::mutex> lk(g_ft_lock);
    return g_default;
}

void fonts_term()
{
    GUI_FONT f;
    {
        std::lock_guard<std::mutex> lk(g_ft_lock);
        f = g_default;
        g_default = nullptr;
    }
    // Called after the lock is released, because gui_destroy_font takes the same mutex.
    gui_destroy_font(f);
}

// The output starts as U+FFFD, so each early return reports a bad byte and advances by one,
// letting the caller pick up again at the next byte.
int utf8_next(const char *str, int n, uint32_t *cp)
{
    auto s = reinterpret_cast<const unsigned char *>(str);
    unsigned c = s[0];
    *cp = 0xFFFD;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    int len;
    uint32_t v, min;
    // C0 and C1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, v = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, v = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 1;
    }
    if (n < len)
        return 1;
    for (int i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 1;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Rejects overlong forms, such as E0 80 80 whose value 0 is below 0x800, as well as surrogates
    // and values past the Unicode range.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 1;
    *cp = v;
    return len;
}

// Encodes into a local buffer first, so a character that doesn't fit in room writes nothing and
// returns 0. Surrogates are not checked here; gui_wcs_to_mbs replaces them beforehand.
int utf8_put(uint32_t cp, char *out, int room)
{
    unsigned char b[4];
    int n;
    if (cp < 0x80) {
        b[0] = uint8_t(cp), n = 1;
    } else if (cp < 0x800) {
        b[0] = uint8_t(0xC0 | (cp >> 6)), b[1] = uint8_t(0x80 | (cp & 0x3F)), n = 2;
    } else if (cp < 0x10000) {
        b[0] = uint8_t(0xE0 | (cp >> 12)), b[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        b[2] = uint8_t(0x80 | (cp & 0x3F)), n = 3;
    } else {
        b[0] = uint8_t(0xF0 | (cp >> 18)), b[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
        b[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F)), b[3] = uint8_t(0x80 | (cp & 0x3F)), n = 4;
    }
    if (n > room)
        return 0;
    std::memcpy(out, b, size_t(n));
    return n;
}

} // namespace gui_detail

using namespace gui_detail;

// Returns null for any type but "ttf", a size outside 1 to 512, an unknown charset or family, or a
// file FreeType can't open. The unnamed style arguments have no effect. The caller releases the
// font with gui_destroy_font.
GUI_FONT CreateLogFont(const char *type, const char *family, const char *charset_name, char weight, char,
                       char, char, char, char, int size, int)
{
    if (!type || !family || !charset_name || std::strcmp(type, "ttf") != 0 || size <= 0 || size > 512)
        return nullptr;
    charset cs;
    if (strcasecmp(charset_name, "UTF-8") == 0)
        cs = CS_UTF8;
    else if (strcasecmp(charset_name, "ISO8859-1") == 0)
        cs = CS_LATIN1;
    else
        return nullptr;
    const GUI_FAMILY_FILES *ff = find_family(family);
    if (!ff || !ff->regular)
        return nullptr;
    // A family without a bold file uses its regular one, though the font still records weight 'b'.
    const char *file = (weight == 'b' && ff->bold) ? ff->bold : ff->regular;
    std::lock_guard<std::mutex> lk(g_ft_lock);
    if (!g_ft && FT_Init_FreeType(&g_ft) != 0) {
        g_ft = nullptr;
        return nullptr;
    }
    FT_Face face;
    if (FT_New_Face(g_ft, file, 0, &face) != 0)
        return nullptr;
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(size)) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    auto *f = new gui_font;
    f->face = face;
    // The fallback is optional: if it can't be opened or sized, the font is still returned without
    // it.
    if (ff->fallback != nullptr) {
        const std::string other = map_path(ff->fallback);
        FT_Face extra;
        if (FT_New_Face(g_ft, other.c_str(), 0, &extra) == 0) {
            if (FT_Set_Pixel_Sizes(extra, 0, FT_UInt(size)) == 0)
                f->fallback = extra;
            else
                FT_Done_Face(extra);
        }
    }
    f->size = size;
    f->cs = cs;
    f->family = family;
    f->weight = weight == 'b' ? 'b' : 'r';
    // Both parts are rounded up to whole pixels, and FreeType's descender is negative. An ascender
    // of 950 and a descender of -250 give 15 + 4 = 19 pixels.
    f->ascent = int((face->size->metrics.ascender + 63) >> 6);
    f->height = f->ascent + int((-face->size->metrics.descender + 63) >> 6);
    return f;
}

// DCs keep only the pointer, so the font must no longer be selected in a DC that will be used
// again.
void gui_destroy_font(GUI_FONT font)
{
    if (!font)
        return;
    std::lock_guard<std::mutex> lk(g_ft_lock);
    FT_Done_Face(font->face);
    if (font->fallback != nullptr)
        FT_Done_Face(font->fallback);
    delete font;
}

// Made by gui_init for DCs that have no font selected.
void gui_detail::make_default_font()
{
    // Created before the lock is taken, as CreateLogFont locks the same mutex.
    GUI_FONT f = CreateLogFont("ttf", gui_config()->families ? gui_config()->families[0].family : "", "UTF-8",
                               'r', 'r', 'n', 'N', 'n', 'n', 16, 0);
    std::lock_guard<std::mutex> lk(g_ft_lock);
    g_default = f;
}

// Returns the previous selection so that the caller can restore it; selecting null brings back the
// default font.
GUI_FONT gui_select_font(GUI_HDC hdc, GUI_FONT font)
{
    dc *d = dc_get(hdc);
    if (!d)
        return nullptr;
    GUI_FONT old = d->font;
    d->font = font;
    return old;
}

GUI_FONT gui_get_current_font(GUI_HDC hdc)
{
    dc *d = dc_get(hdc);
    return d ? font_of(d) : nullptr;
}

int gui_font_height(GUI_FONT font)
{
    return font ? font->height : 0;
}

// Returns the height of all lines, even when clipping leaves nothing to draw, or 0 without a DC,
// text, rectangle or font.
int DrawText(GUI_HDC hdc, const char *text, int n, GUI_RECT *rc, unsigned format)
{
    dc *d = dc_get(hdc);
    if (!d || !text || !rc)
        return 0;
    if (n < 0)
        n = int(std::strlen(text));
    GUI_FONT f = font_of(d);
    // Traced before the font check, so a call is recorded even when there is no font to draw with.
    trace_text(text, n, *rc, format, d->text, f);
    if (!f)
        return 0;
    screen_guard lock(on_screen(d));
    // Lines: the whole text, or its "\n"-separated pieces.
    struct piece {
        int off, len;
    };
    std::vector<piece> lines;
    if (format & DT_SINGLELINE) {
        lines.push_back({0, n});
    } else {
        int start = 0;
        for (int i = 0; i <= n; ++i) {
            // i == n closes the last piece: "ab\ncd" gives {0, 2} and {3, 2}. A trailing "\n" adds
            // an empty line that counts in the height.
            if (i == n || text[i] == '\n') {
                lines.push_back({start, i - start});
                start = i + 1;
            }
        }
    }
    const int lh = f->height;
    const int total = lh * int(lines.size());
    int y = rc->top;
    // Two lines of 19 pixels in a rectangle 100 high start 31 below its top. Text taller than the
    // rectangle overflows above and below alike.
    if (format & DT_VCENTER)
        y = rc->top + (rc->bottom - rc->top - total) / 2;
    else if (format & DT_BOTTOM)
        y = rc->bottom - total;
    // The surface bounds apply even with DT_NOCLIP; the flag only drops the caller's rectangle.
    GUI_RECT clip{0, 0, d->s.w, d->s.h};
    if (!(format & DT_NOCLIP) && !clip_rect(clip, *rc))
        return total;
    GUI_RECT changed_box{rc->left, y, rc->right, y + total};
    for (const piece &p : lines) {
        const int w = line_width(f, text + p.off, p.len);
        int x = rc->left;
        if (format & DT_CENTER)
            x = rc->left + (rc->right - rc->left - w) / 2;
        else if (format & DT_RIGHT)
            x = rc->right - w;
        if (d->bk_mode == GUI_BM_OPAQUE) {
            GUI_RECT bg{x, y, x + w, y + lh};
            if (clip_rect(bg, clip))
                for (int Y = bg.top; Y < bg.bottom; ++Y)
                    for (int X = bg.left; X < bg.right; ++X)
                        *pixel_at(d->s, X, Y) = d->bk;
        }
        draw_line(d, f, text + p.off, p.len, x, y, clip);
        changed_box.left = std::min(changed_box.left, x);
        // One font size is added because a glyph's ink can reach past its advance.
        changed_box.right = std::max(changed_box.right, x + w + f->size);
        y += lh;
    }
    if (d->kind == DC_SCREEN && clip_rect(changed_box, clip))
        screen_changed(changed_box);
    return total;
}

// Draws a single line at (x, y) and returns its width; line breaks are skipped rather than
// starting a new line.
int gui_text_out(GUI_HDC hdc, int x, int y, const char *text)
{
    dc *d = dc_get(hdc);
    if (!d || !text)
        return 0;
    GUI_FONT f = font_of(d);
    const int n = int(std::strlen(text));
    const int w = f ? line_width(f, text, n) : 0;
    GUI_RECT rc{x, y, x + w, y + (f ? f->height : 0)};
    trace_text(text, n, rc, DT_SINGLELINE | DT_NOCLIP, d->text, f);
    if (!f)
        return 0;
    screen_guard lock(on_screen(d));
    GUI_RECT clip{0, 0, d->s.w, d->s.h};
    if (d->bk_mode == GUI_BM_OPAQUE) {
        GUI_RECT bg = rc;
        if (clip_rect(bg, clip))
            for (int Y = bg.top; Y < bg.bottom; ++Y)
                for (int X = bg.left; X < bg.right; ++X)
                    *pixel_at(d->s, X, Y) = d->bk;
    }
    draw_line(d, f, text, n, x, y, clip);
    // Widened by a font size on both sides, as ink may also start left of x.
    GUI_RECT box{x - f->size, y, x + w + f->size, y + f->height};
    if (d->kind == DC_SCREEN && clip_rect(box, clip))
        screen_changed(box);
    return w;
}

// Measures the text as one line, so cy is one font height even if it contains line breaks. size
// may be null, and the width is also returned.
int gui_get_text_extent(GUI_HDC hdc, const char *text, int n, GUI_SIZE *size)
{
    dc *d = dc_get(hdc);
    GUI_SIZE s{0, 0};
    if (d && text) {
        if (n < 0)
            n = int(std::strlen(text));
        if (GUI_FONT f = font_of(d)) {
            s.cx = line_width(f, text, n);
            s.cy = f->height;
        }
    }
    if (size)
        *size = s;
    return s.cx;
}

int gui_get_text_fit(GUI_HDC hdc, const char *text, int n, int max_extent, int *fit_bytes, GUI_SIZE *size)
{
    dc *d = dc_get(hdc);
    GUI_FONT f = d ? font_of(d) : nullptr;
    int chars = 0, bytes = 0, w = 0;
    if (f && text) {
        if (n < 0)
            n = int(std::strlen(text));
        while (bytes < n) {
            uint32_t cp;
            int len = next_char(f, text + bytes, n - bytes, &cp);
            int adv = (cp == '\n' || cp == '\r') ? 0 : get_glyph(f, cp).advance;
            // Stops before the first character that would pass the limit: with advances of 8 and a
            // limit of 20, two characters fit and w is 16.
            if (w + adv > max_extent)
                break;
            w += adv;
            bytes += len;
            ++chars;
        }
    }
    if (fit_bytes)
        *fit_bytes = bytes;
    if (size)
        *size = GUI_SIZE{w, f ? f->height : 0};
    return chars;
}

// Writes one 16-bit unit per character, at most wcs_max, and returns the count. No terminator is
// added, and characters above 0xFFFF become U+FFFD since no surrogate pairs are made.
int gui_mbs_to_wcs(GUI_FONT font, uint16_t *wcs, const char *mbs, int mbs_len, int wcs_max)
{
    if (!wcs || !mbs)
        return 0;
    if (mbs_len < 0)
        mbs_len = int(std::strlen(mbs));
    int out = 0;
    for (int i = 0; i < mbs_len && out < wcs_max;) {
        uint32_t cp;
        i += next_char(font, mbs + i, mbs_len - i, &cp);
        wcs[out++] = cp > 0xFFFF ? uint16_t(0xFFFD) : uint16_t(cp);
    }
    return out;
}

int gui_wcs_to_mbs(GUI_FONT font, char *mbs, const uint16_t *wcs, int wcs_len, int mbs_max)
{
    if (!mbs || !wcs)
        return 0;
    int out = 0;
    for (int i = 0; i < wcs_len; ++i) {
        uint32_t cp = wcs[i];
        if (font && font->cs == CS_LATIN1) {
            if (out >= mbs_max)
                break;
            mbs[out++] = char(cp > 0xFF ? '?' : cp);
            continue;
        }
        // Each surrogate is replaced on its own, so a pair yields two U+FFFD characters.
        if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        int k = utf8_put(cp, mbs + out, mbs_max - out);
        // Ends at the first character that doesn't fit whole, so the output never stops inside a
        // sequence. The returned byte count matters, as no terminator is written.
        if (k == 0)
            break;
        out += k;
    }
    return out;
}
