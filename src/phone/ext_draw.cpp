// Key page drawing: the full page by key type, single-key redraws and the
// other-page dots. Everything goes into the back buffer in upright
// coordinates and is shown turned (ShowBack).
#include <cstdio>
#include <cstring>

#include "BSP/board.h"
#include "PSTN/exp_link.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "phone/lcm_tables.h"
#include "phone/utf8_text.h"

namespace
{

// Paints the key page into back_hdc and copies it to the window through ShowBack. DrawExtensionWin
// rebuilds everything: it drops the state of changed keys, draws the cells, then the other page's
// dots, the page number and a warning, shows the result and sets the flag-driven LEDs. The smaller
// Draw functions repaint one disc or dot and show just that cell. They share the state in
// ExtBoard, indexed by entry (page * EXT_KEYS + key), with the flashing step, which animates the
// states these functions leave half drawn.
constexpr int kDiscRadius = 39;
// The cell bitmaps leave a hole of radius 40 for the icon; a full redraw
// fills it wider than that (the bitmap covers the rest), so nothing of the
// screen before shows at its rim.
constexpr int kHoleFillRadius = 41;
constexpr int kCutWidth = 174;
constexpr unsigned kFmtCentred = 0x125;

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kDisc{200, 200, 200};
constexpr Rgb kScreenBack{255, 255, 255}; // as a fresh screen starts
// kWhite and kGrey are painted over parts of a cell bitmap to wipe a dot or a text line, so a
// shade that differs from the bitmap's would leave a visible patch.
constexpr Rgb kWhite{250, 250, 250};
constexpr Rgb kGrey{230, 230, 230};
constexpr Rgb kLabel{128, 128, 128};
constexpr Rgb kKeyNo{200, 200, 200};
constexpr Rgb kPageText{250, 250, 250};
constexpr Rgb kWarnBand{180, 180, 180};
constexpr Rgb kWarnText{230, 0, 0};

// LEDs a key type sets at a full redraw.
enum class Led : uint8_t { Off, Keep, Line, Blf, Park };
// Second line of a key type.
enum class Line2 : uint8_t { Empty, Value };

// The fixed part of a key's look. draw_cell works on its own copy and replaces the icon where the
// key's state decides it.
struct KeyLook {
    int icon;
    Led led;
    Line2 line2;
};

// Look of each DSS type; line and BLF keys pick their icon from their state.
KeyLook look_of(int type)
{
    // An unlisted type gets the general icon without a second line. DSS_NA ends there too, but
    // draw_cell skips icon and text for it, so just its LEDs-off setting counts.
    switch (type) {
    case DSS_Line:
        return {BMP_UNREGISTED, Led::Line, Line2::Value};
    case DSS_SpeedDial:
        return {BMP_SPEED_DIAL, Led::Off, Line2::Value};
    case DSS_BLF:
    case DSS_BLFList:
        return {BMP_BLF0, Led::Blf, Line2::Value};
    case DSS_VoiceMail:
        return {BMP_VOICE_MAIL_WHITE, Led::Off, Line2::Value};
    case DSS_PickUp:
    case DSS_GroupPickup:
        return {BMP_PICKUP, Led::Off, Line2::Value};
    case DSS_CallPark:
        return {BMP_CALL_PARK, Led::Park, Line2::Value};
    case DSS_Intercom:
        return {BMP_INTERCOM, Led::Off, Line2::Value};
    case DSS_DTMF:
        return {BMP_DTMF, Led::Off, Line2::Value};
    case DSS_Prefix:
        return {BMP_PREFIX, Led::Off, Line2::Value};
    case DSS_LocalGroup:
        return {BMP_LOCAL_GROUP, Led::Off, Line2::Empty};
    case DSS_XMLGroup:
        return {BMP_XML_BROWSER, Led::Off, Line2::Empty};
    case DSS_XMLBrowser:
        return {BMP_XML_BROWSER, Led::Off, Line2::Value};
    case DSS_LDAP:
        return {BMP_LDAP, Led::Off, Line2::Empty};
    case DSS_BroadsoftGroup:
        return {BMP_BROADSOFT, Led::Off, Line2::Empty};
    case DSS_Conference:
        return {BMP_CONFERENCE, Led::Off, Line2::Empty};
    case DSS_Forward:
        // Keep leaves the LEDs as they are during the cell drawing; ForwardLedHandler, run at the
        // end of DrawExtensionWin, decides them. DSS_DND works the same way with DNDLedHandler.
        return {BMP_FORWARD, Led::Keep, Line2::Value};
    case DSS_Transfer:
        return {BMP_TRANSFER, Led::Off, Line2::Value};
    case DSS_Hold:
    case DSS_PublicHold:
    case DSS_PrivateHold:
        return {BMP_HOLD, Led::Off, Line2::Empty};
    case DSS_DND:
        return {BMP_DND, Led::Keep, Line2::Empty};
    case DSS_Redial:
        return {BMP_RD, Led::Off, Line2::Empty};
    case DSS_CallReturn:
        return {BMP_CALL_RETURN, Led::Off, Line2::Empty};
    case DSS_SMS:
        return {BMP_SMS, Led::Off, Line2::Empty};
    case DSS_Record:
        return {BMP_RECORD, Led::Off, Line2::Empty};
    case DSS_URLRecord:
        return {BMP_RECORD, Led::Off, Line2::Value};
    case DSS_Paging:
        return {BMP_INTERCOM, Led::Off, Line2::Value};
    case DSS_GroupListening:
        return {BMP_GROUP_LISTENING, Led::Off, Line2::Empty};
    case DSS_ShareLine:
        return {BMP_SHARED_LINE, Led::Off, Line2::Value};
    case DSS_MultiPaging:
        return {BMP_FUNC2, Led::Off, Line2::Value};
    default:
        return {BMP_FUNC2, Led::Off, Line2::Empty};
    }
}

bool drawing_off()
{
    return test_mode.load() != 0 || reboot_flag.load() != 0 || back_hdc == GUI_HDC_INVALID;
}

void brush(const Rgb &c)
{
    gui_set_brush_color(back_hdc, gui_rgb_to_pixel(back_hdc, c.r, c.g, c.b));
}
void text_colour(const Rgb &c)
{
    gui_set_text_color(back_hdc, gui_rgb_to_pixel(back_hdc, c.r, c.g, c.b));
}

const DssKeyAttrStruct &key_attr(int page, int key)
{
    // The mask and the remainder keep a non-negative page and key inside the table, but they wrap
    // instead of failing: page 2 would read page 0. Callers therefore check the range first.
    return ExpM_Cfg.ExpKeyAttr[page & 1][key % EXT_KEYS];
}

bool grey_cell(int k)
{
    // Gives a checkerboard over two columns: keys 0 and 3 are white, 1 and 2 grey, and the pattern
    // repeats every four keys (for k = 1, 2 & 2 is set; for k = 3, 4 & 2 is not).
    return ((k + 1) & 2) != 0;
}

void icon_at(const GUI_POINT &c, int bmp, int size = 36)
{
    const GUI_BITMAP &b = ExtBoard.PhotoRes[bmp].res;
    // A picture without pixel data is skipped, so whatever was painted there before, usually the
    // bare disc, stays visible.
    if (b.bits != nullptr)
        gui_fill_box_with_bitmap(back_hdc, c.x - size / 2, c.y - size / 2, size, size, &b);
}

void disc(int k)
{
    brush(kDisc);
    // Wipes the old icon. The radius stays one below the bitmap's hole, so a single-key redraw
    // never paints over the rim, which is not redrawn here.
    gui_fill_circle(back_hdc, ExtBoard.Center[k].x, ExtBoard.Center[k].y, kDiscRadius);
}

void disc_icon(int k, int bmp)
{
    disc(k);
    icon_at(ExtBoard.Center[k], bmp);
}

void erase_dot(int k, int radius)
{
    // Dots sit on the cell's own background, so the wipe must use the shade of that cell.
    brush(grey_cell(k) ? kGrey : kWhite);
    gui_fill_circle(back_hdc, ExtBoard.BlfCenter[k].x, ExtBoard.BlfCenter[k].y, radius);
}

void text_in(const char *text, GUI_RECT rc, unsigned fmt, GUI_FONT font, const Rgb &colour, bool cut)
{
    gui_select_font(back_hdc, font);
    text_colour(colour);
    // Both branches write at most sizeof out bytes, so a long text is shortened instead of
    // overrunning the buffer. With cut set, the text is also limited to kCutWidth.
    char out[ZV_CUT_OUT] = {};
    if (cut)
        CopyMbStrHandler(back_hdc, text, out, kCutWidth, sizeof out);
    else
        std::snprintf(out, sizeof out, "%s", text);
    // rc is this function's own copy, so the drawing call cannot alter the caller's rectangle,
    // which may be one kept in ExtBoard.
    ZVDrawText(back_hdc, out, -1, &rc, fmt);
}

const char *aid_name(int entry)
{
    // Converting to unsigned turns a negative number into a very large one, so the single
    // comparison below rejects both ends. The entry itself is not checked here.
    const unsigned aid = LINE_aid[entry];
    return aid < 8 ? AidName[aid] : "";
}

void leds_off(int k)
{
    SetLedOff(k);
}

// LEDs of a BLF key without custom codes.
void blf_leds(int k, int s)
{
    if (s == 0) {
        LED_RED_ON_OFF(k, 0);
        LED_GREEN_ON_OFF(k, 1);
    } else if (s == 1) {
        // State 1 settles just the green LED. The red one is switched on and off by
        // FlashExtensionRing while BlfLedMode is 0.
        LED_GREEN_ON_OFF(k, 0);
    } else if (s == 2) {
        LED_GREEN_ON_OFF(k, 0);
        LED_RED_ON_OFF(k, 1);
    } else {
        leds_off(k);
    }
}

int blf_icon(int s)
{
    // The pictures run one ahead of the states: state 0 takes BMP_BLF1, and BMP_BLF0 is left for
    // -1 and other unknown states.
    switch (s) {
    case 0:
        return BMP_BLF1;
    case 1:
        return BMP_BLF2;
    case 2:
        return BMP_BLF3;
    default:
        return BMP_BLF0;
    }
}

// One cell of a full redraw: icon, LEDs and its two text lines.
void draw_cell(int page, int k)
{
    // The status arrays hold both pages in a row: with 20 keys a page, key 3 of page 1 is entry
    // 23. LED calls take k instead, as both pages use the same physical keys.
    const int e = page * EXT_KEYS + k;
    const DssKeyAttrStruct &key = key_attr(page, k);
    const int type = key.DssType;
    KeyLook look = look_of(type);
    const char *name = key.Label;
    const char *second = look.line2 == Line2::Value ? key.Value : "";
    GUI_BITMAP photo{};
    bool have_photo = false;
    switch (look.led) {
    case Led::Off:
        leds_off(k);
        break;
    case Led::Keep:
        break;
    case Led::Line: {
        const int s = ExtBoard.line_status[e];
        // 255 means the key is not tied to one account, so a fixed label replaces the configured
        // one. The second line stays empty until a call is on the key, when the account in
        // LINE_aid is named there.
        if (key.aid == 255) {
            name = "AutoAccount";
            second = "";
        }
        if (s >= 1 && s <= 3)
            second = aid_name(e);
        if (s == 0) {
            look.icon = GetRegisterBmp(key.aid);
            leds_off(k);
        } else if (s == 1) {
            look.icon = BMP_OFFHOOK;
            LED_GREEN_ON_OFF(k, 1);
            LED_RED_ON_OFF(k, 0);
        } else if (s == 2) {
            // ring_icon holds the phase of the next flashing step, so a redraw in the middle of
            // ringing joins the animation. The red LED is left to that step.
            look.icon = ExtBoard.ring_icon[e] == 1 ? BMP_RING2 : BMP_RING1;
            LED_GREEN_ON_OFF(k, 0);
        } else if (s == 3) {
            look.icon = BMP_HOLD_OFFHOOK;
            // Just red is put out for a held call; FlashExtensionRing blinks the green LED.
            LED_RED_ON_OFF(k, 0);
        }
        break;
    }
    case Led::Blf: {
        // Without a number there is nothing to watch, so an old state is dropped for good.
        // Otherwise the flashing step would go on blinking the key.
        if (key.Value[0] == '\0')
            ExtBoard.blf_status[e] = -1;
        const int s = ExtBoard.blf_status[e];
        look.icon = blf_icon(s);
        // In mode 1 the LEDs follow the code in led_status. CustomBlfLedProc compares the entry
        // with CurPage, so nothing is lit for a page that is not current.
        if (ExtBoard.BlfLedMode == 1)
            CustomBlfLedProc(e, ExtBoard.CurPage);
        else
            blf_leds(k, s);
        char path[PHOTO_PATH_LEN] = {};
        have_photo = GetPhotoPath(key.Value, path) == 0 && gui_load_bitmap_file(&photo, path) == 0;
        // DrawExtensionBlf reads this flag later and leaves the disc alone, so a state change does
        // not paint an icon over the photo.
        ExtBoard.blf_photo_flag[e] = have_photo ? 1 : 0;
        break;
    }
    case Led::Park:
        // A park key shows its state by LEDs alone and keeps its icon, whatever BlfLedMode says.
        blf_leds(k, ExtBoard.blf_status[e]);
        break;
    }
    XmlBrowserLedCtrl(page, k); // without an event for the key its flashing stops
    brush(kDisc);
    gui_fill_circle(back_hdc, ExtBoard.Center[k].x, ExtBoard.Center[k].y, kHoleFillRadius);
    if (have_photo) {
        // The photo is a 78-pixel square whose corners lie about 55 from the centre, well outside
        // the hole. The cell bitmap drawn afterwards covers them, which makes the photo look
        // round, so this order must stay.
        gui_fill_box_with_bitmap(back_hdc, ExtBoard.Center[k].x - 39, ExtBoard.Center[k].y - 39, 78, 78,
                                 &photo);
        // The pixels are already in the back buffer. Each photo that was loaded is released here,
        // or every full redraw would leak one.
        gui_unload_bitmap(&photo);
    } else if (type != DSS_NA) {
        icon_at(ExtBoard.Center[k], look.icon);
    }
    const GUI_RECT &rc = ExtBoard.rc[k];
    // Even keys form the left column and odd keys the right one; bitmap side, text format and the
    // corner for the number all follow from this.
    const int left = k % 2 == 0;
    const int bg = left ? (grey_cell(k) ? BMP_LEFT_GRAY : BMP_LEFT_WHITE)
                        : (grey_cell(k) ? BMP_RIGHT_GRAY : BMP_RIGHT_WHITE);
    gui_fill_box_with_bitmap(back_hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                             &ExtBoard.PhotoRes[bg].res);
    // An unused key still gets its background and number, but no text.
    if (type != DSS_NA) {
        text_in(name, ExtBoard.NameRc[k], left ? 0x128 : 0x12A, ExtBoard.NameFont, kLabel, true);
        text_in(second, ExtBoard.NumberRc[k], left ? 0x124 : 0x126, ExtBoard.NumberFont, kLabel, true);
    }
    char number[12];
    std::snprintf(number, sizeof number, "%d", k + 1);
    // The number goes into a 25-pixel square in the top corner on the cell's own side: top left
    // for the left column, top right for the right one.
    GUI_RECT sq = left ? GUI_RECT{rc.left, rc.top, rc.left + 25, rc.top + 25}
                       : GUI_RECT{rc.right - 25, rc.top, rc.right, rc.top + 25};
    text_in(number, sq, kFmtCentred, ExtBoard.NumberFont, kKeyNo, false);
}

// The other page's dots of a full redraw.
void draw_dots(int other)
{
    // Draws just the steady dots: green for a line in state 1, red for a BLF or park key in state
    // 2. Blinking states are left to FlashExtensionRing. Nothing is wiped first, since the cells
    // have just been painted.
    for (int k = 0; k < EXT_KEYS; ++k) {
        const int m = other * EXT_KEYS + k;
        const int type = key_attr(other, k).DssType;
        if (type == DSS_Line && ExtBoard.line_status[m] == 1)
            icon_at(ExtBoard.BlfCenter[k], BMP_GREEN16, 16);
        else if ((type == DSS_BLF || type == DSS_BLFList || type == DSS_CallPark) &&
                 ExtBoard.blf_status[m] == 2)
            icon_at(ExtBoard.BlfCenter[k], BMP_RED16, 16);
    }
}

void page_indicator(int page)
{
    brush(kDisc);
    gui_fill_circle(back_hdc, 270, 869, 15);
    char text[16];
    std::snprintf(text, sizeof text, "%d/%d", page + 1, ExtBoard.CfgMaxPage);
    // The rectangle is the bounding box of the disc (270 - 15 = 255, 869 + 15 = 884), so the two
    // must move together. Page 0 of 2 reads "1/2".
    text_in(text, GUI_RECT{255, 854, 285, 884}, kFmtCentred, ExtBoard.NumberFont, kPageText, false);
}

// Key kinds as the last full redraw drew them.
int s_drawn_kind[EXT_KEY_ENTRIES];
// Until the first full redraw s_drawn_kind holds zeros, and comparing with them would wipe valid
// states. The first pass therefore just records the kinds.
bool s_kinds_known = false;

// A key whose kind changed since the last full redraw starts from its new
// kind's idle look: nothing of the old kind's ringing, status or photo goes
// on (no status of the phone for the old kind would ever end it).
void forget_changed_kinds()
{
    // Covers both pages, because the states of the hidden page drive the dots on the shown one.
    for (int e = 0; e < EXT_KEY_ENTRIES; ++e) {
        const int kind = key_attr(e / EXT_KEYS, e % EXT_KEYS).DssType;
        if (s_kinds_known && kind != s_drawn_kind[e]) {
            ExtBoard.line_status[e] = 0;
            ExtBoard.ring_icon[e] = 0;
            ExtBoard.blf_status[e] = -1;
            ExtBoard.ring_blf_flag[e] = 0;
            ExtBoard.blf_photo_flag[e] = 0;
            // -1 lies outside the custom codes, so CustomBlfLedProc does nothing until a new code
            // arrives.
            ExtBoard.led_status[e] = -1;
            LINE_aid[e] = 0;
            // Both pages share the physical LEDs. Stopping the flash for a key of the hidden page
            // would stop that of the shown key in the same place.
            if (e / EXT_KEYS == ExtBoard.CurPage)
                StopKeyLedFlash(e % EXT_KEYS);
        }
        s_drawn_kind[e] = kind;
    }
    s_kinds_known = true;
}

bool is_line(int type)
{
    // Multi-paging keys follow call states in their LEDs and dots, but DrawExtensionOnOffHook
    // leaves their icon alone.
    return type == DSS_Line || type == DSS_MultiPaging;
}
bool is_blf(int type)
{
    return type == DSS_BLF || type == DSS_BLFList || type == DSS_CallPark;
}

} // namespace

// Copies the back buffer, turned by 180 degrees, to the window: the given rectangle, or everything
// for null. Until this is called nothing drawn in back_hdc is visible. The window's device context
// is taken and released within the call.
void ShowBack(const GUI_RECT *rc)
{
    if (back_hdc == GUI_HDC_INVALID || hMainWnd == 0)
        return;
    GUI_HDC w = gui_get_client_dc(hMainWnd);
    BitBltRotate180(rc, w, back_hdc);
    gui_release_dc(w);
}

int GetRegisterAidFlag()
{
    for (int r : ExtBoard.registered)
        if (r > 0)
            return 1;
    // The result for no account is -1, which counts as true in a plain condition, so callers must
    // compare with 1.
    return -1;
}

int GetRegisterBmp(int aid)
{
    // An account outside the table counts as not registered.
    if (aid == 255)
        return GetRegisterAidFlag() == 1 ? BMP_ONHOOK : BMP_UNREGISTED;
    return aid >= 0 && aid < 8 && ExtBoard.registered[aid] != 0 ? BMP_ONHOOK : BMP_UNREGISTED;
}

int CheckPage(int page)
{
    // The page is used as an array index below, so other values count as an empty page.
    if (page != 0 && page != 1)
        return 0;
    for (const DssKeyAttrStruct &k : ExpM_Cfg.ExpKeyAttr[page])
        if (k.DssType != DSS_NA)
            return 1;
    return 0;
}

int ResetExtStatus(int value)
{
    for (int e = 0; e < EXT_KEY_ENTRIES; ++e) {
        ExtBoard.line_status[e] = 0;
        LINE_aid[e] = 0;
        ExtBoard.blf_status[e] = -1;
        ExtBoard.blf_photo_flag[e] = 0;
    }
    for (int i = 0; i < 4; ++i)
        ExtBoard.registered[i] = 0;
    // Zero ends the voice-mail blinking at once without drawing its resting look, which a value of
    // -1 would do.
    ExtBoard.voiceMailFlag = 0;
    ExtBoard.voiceMailCnt = 0;
    return value;
}

void DrawExtensionWin(GUI_HWND, int page, const char *warning)
{
    if (drawing_off() || page < 0 || page > 1)
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    // Must run before the cells, which read the states it resets.
    forget_changed_kinds();
    // The cells leave a band above them: what a test screen drew there goes.
    brush(kScreenBack);
    gui_fill_box(back_hdc, 0, 0, SCREEN_W, SCREEN_H);
    // Marked for both pages: the flashing step blinks the icon of a shown key and the dot of a
    // hidden one.
    for (int e = 0; e < EXT_KEY_ENTRIES; ++e)
        ExtBoard.voiceMail[e] = key_attr(e / EXT_KEYS, e % EXT_KEYS).DssType == DSS_VoiceMail ? 1 : 0;
    for (int k = 0; k < EXT_KEYS; ++k)
        draw_cell(page, k);
    // The dots lie on the cells, so drawing them earlier would let the cell bitmaps cover them.
    draw_dots(1 - page);
    page_indicator(page);
    if (warning != nullptr) {
        brush(kWarnBand);
        // The box takes width and height while the text takes edges: 5 + 530 = 535 and 389 + 144 =
        // 533 describe the same band. It is drawn last to lie over the cells.
        gui_fill_box(back_hdc, 5, 389, 530, 144);
        text_in(warning, GUI_RECT{5, 389, 535, 533}, kFmtCentred, ExtBoard.NameFont, kWarnText, false);
    }
    ShowBack(nullptr);
    // draw_cell has put out the LEDs of record and hold keys and left those of DND and forward
    // keys, so these calls bring all four back in line with their flags.
    DNDLedHandler();
    ForwardLedHandler();
    RecordLedHandler();
    HoldLedHandler();
}

void DrawExtensionAccount(GUI_HWND, int page)
{
    if (drawing_off() || page < 0 || page > 1)
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    for (int k = 0; k < EXT_KEYS; ++k) {
        const DssKeyAttrStruct &key = key_attr(page, k);
        if (key.DssType != DSS_Line)
            continue;
        disc_icon(k, GetRegisterBmp(key.aid));
        // Each line cell is copied out by itself, so a page without line keys costs no copy.
        ShowBack(&ExtBoard.rc[k]);
    }
}

void DrawExtensionOnOffHook(GUI_HWND, int page, int key, int status)
{
    if (drawing_off() || page < 0 || page > 1 || key < 0 || key >= EXT_KEYS)
        return;
    const DssKeyAttrStruct &attr = key_attr(page, key);
    if (!is_line(attr.DssType))
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    // Ringing (2) changes no LED here; FlashExtensionRing drives it. For a held call both go out
    // first, and the same step then blinks green.
    if (status == 0 || status == 3) {
        SetLedOff(key);
    } else if (status == 1) {
        LED_GREEN_ON_OFF(key, 1);
        LED_RED_ON_OFF(key, 0);
    }
    if (attr.DssType != DSS_Line)
        return;
    disc(key);
    if (status == 0)
        icon_at(ExtBoard.Center[key], GetRegisterBmp(attr.aid));
    else if (status == 1)
        icon_at(ExtBoard.Center[key], BMP_OFFHOOK);
    else if (status == 3)
        icon_at(ExtBoard.Center[key], BMP_HOLD_OFFHOOK);
    ShowBack(&ExtBoard.rc[key]);
}

void DrawExtensionOnOffHookNext(GUI_HWND, int page, int key, int status)
{
    if (drawing_off() || page < 0 || page > 1 || key < 0 || key >= EXT_KEYS ||
        !is_line(key_attr(page, key).DssType))
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    // Radius 9 reaches one pixel past half the 16-pixel dot. The dot stands for a key of the other
    // page, although it is painted in the shown cell with the same key number.
    if (status == 0 || status == -1)
        erase_dot(key, 9);
    else if (status == 1)
        icon_at(ExtBoard.BlfCenter[key], BMP_GREEN16, 16);
    else
        return;
    ShowBack(&ExtBoard.rc[key]);
}

void DrawExtensionBlf(GUI_HWND, int page, int key, int status)
{
    if (drawing_off() || page < 0 || page > 1 || key < 0 || key >= EXT_KEYS)
        return;
    const DssKeyAttrStruct &attr = key_attr(page, key);
    if (!is_blf(attr.DssType))
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    if (status == 0) {
        LED_GREEN_ON_OFF(key, 1);
        LED_RED_ON_OFF(key, 0);
    } else {
        LED_GREEN_ON_OFF(key, 0);
        // State 1 leaves both LEDs dark at first; while BlfLedMode is 0 the flashing step then
        // blinks red.
        LED_RED_ON_OFF(key, status == 2 ? 1 : 0);
    }
    // A park key keeps its icon and a photo stays in place, so for them the LEDs are the whole
    // change and no copy is needed.
    if (attr.DssType == DSS_CallPark || ExtBoard.blf_photo_flag[page * EXT_KEYS + key] != 0)
        return;
    disc_icon(key, blf_icon(status));
    ShowBack(&ExtBoard.rc[key]);
}

void DrawExtensionBlfNext(GUI_HWND, int page, int key, int status)
{
    if (drawing_off() || page < 0 || page > 1 || key < 0 || key >= EXT_KEYS ||
        !is_blf(key_attr(page, key).DssType))
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    if (status == 0 || status == -1)
        erase_dot(key, 9);
    else if (status == 2)
        icon_at(ExtBoard.BlfCenter[key], BMP_RED16, 16);
    else
        return;
    ShowBack(&ExtBoard.rc[key]);
}

// Rewrites the account name under a line key that has no fixed account. It draws without showing,
// so the caller must call ShowBack afterwards, as FlashExtensionRing does at the end of its step.
void RedrawAutoLineText(GUI_HDC hdc, int page, int entry)
{
    if (hdc == GUI_HDC_INVALID || page != ExtBoard.CurPage || entry < 0 || entry >= EXT_KEY_ENTRIES ||
        entry / EXT_KEYS != page)
        return;
    const int k = entry % EXT_KEYS;
    if (key_attr(page, k).aid != 255)
        return;
    const GUI_RECT &rc = ExtBoard.NumberRc[k];
    brush(grey_cell(k) ? kGrey : kWhite);
    // Text is drawn with a transparent background, so the old name must be wiped or the two would
    // overlap.
    gui_fill_box(back_hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    text_in(aid_name(entry), rc, 0x026, ExtBoard.NumberFont, kLabel, true);
}

void DrawnKindsResetForTest()
{
    // The next full redraw then records the kinds without resetting any state.
    s_kinds_known = false;
}
