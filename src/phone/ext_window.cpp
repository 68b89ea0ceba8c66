// The screen thread, the main window and its window procedure: notices,
// page keys, line and BLF status, the 300 ms screen tick and the screensaver.
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "BSP/board.h"
#include "BSP/bsp_i2c.h"
#include "BSP/bsp_mount.h"
#include "BSP/switch_vlan.h"
#include "PSTN/exp_link.h"
#include "PSTN/exp_text.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "phone/ext_test.h"
#include "phone/gui_events.h"
#include "phone/lcm_tables.h"
#include "phone/utf8_text.h"

// Takes everything that happens to the screen as window messages on one thread, stores it in
// ExtBoard and redraws what changed. MiniGUIMain_Start creates the window and runs the loop;
// ExtensionWinProc first lets keys end the screensaver, then handle() picks the action. The back
// buffer only exists after the first MSG_PAINT, so direct drawing has to check back_hdc.
// EV_GUI_TICK drives flashing, the screensaver and sleep through counters that the other messages
// reset.
GUI_HWND hMainWnd;
GUI_HDC back_hdc = GUI_HDC_INVALID;
std::atomic<int> test_mode{0};
// Set by the first ExpMSendMulticast, which makes later calls do nothing.
int SendMulticastFlag;
// 2000 ticks of 300 ms are 10 minutes, the delay of screensaver choice 3.
std::atomic<int> ScreensaverMinute{2000};
std::atomic<int> ScreensaverEnable{1};
int DayNightMode;

namespace
{

constexpr GUI_RECT kWarnBand{5, 389, 535, 533};
// Ends at 965, below the 960 lines of the screen; BitBltRotate180 cuts it when it has to copy.
constexpr GUI_RECT kNoteBand{5, 763, 535, 965};
constexpr const char *kUnconnectNote =
    "Note: Pls ensure the phone pc port is set to \"Connect to Expansion Module\". This setting can be found "
    "in the phone menu under \"Settings>>Advanced Settings>>Network>>PC Port\" or in the web GUI under "
    "\"Network>>PC Port\"";
// The index is the value of EV_GUI_SHOW_INFO, so the order is fixed; value 7 has no text and means
// new photos.
constexpr const char *kNotices[] = {
    "Restart, Please Wait...",      "Reboot, Please Wait...",  "Check Firmware, Please Wait...",
    "Provisioning, Please Wait...", "Check Firmware Success!", "Provision Success!",
    "Upgrade Firmware Fail!",
};

int s_tick_count; // screen ticks since start, up to 33
int s_saver_icon; // BLF0..BLF3 of the bouncing figure

void band(const GUI_RECT &rc)
{
    // Test screens have a blue background, the key page a grey one; the band takes the matching
    // colour so that it blends in.
    const bool test = test_mode.load() != 0;
    gui_set_brush_color(back_hdc,
                        gui_rgb_to_pixel(back_hdc, test ? 0 : 180, test ? 0 : 180, test ? 230 : 180));
    gui_fill_box(back_hdc, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

void draw_page(const char *warning = nullptr)
{
    DrawExtensionWin(hMainWnd, ExtBoard.CurPage, warning);
}

// Clears only the flag and the count. The caller redraws, and a sleeping board is woken by the
// next screen_tick that finds the flag cleared.
void saver_off()
{
    ExtBoard.ScreenSaverFlag = 0;
    ExtBoard.ScreenSaverCount = 0;
}

void restore_brightness()
{
    // Mode 10 gives 30, the same scale as the brightness screen; a mode above 10 leaves the
    // brightness as it is.
    if (LCDBrightnessMode <= 10)
        set_lcd_brightness(static_cast<int>(LCDBrightnessMode * 3));
}

void wake_board()
{
    ExpSleepOut();
    restore_brightness();
    ExtBoard.ScreenSeepFlag = 0;
}

// The message parameter is the address of a 32-bit value, not the value itself; a null address
// reads as 0.
int32_t value_of(uintptr_t w)
{
    int32_t v = 0;
    if (w != 0)
        std::memcpy(&v, reinterpret_cast<const void *>(w), sizeof v);
    return v;
}

bool status_of(uintptr_t w, ExpansionStatus *st)
{
    if (w == 0)
        return false;
    std::memcpy(st, reinterpret_cast<const void *>(w), sizeof *st);
    // Page and key become array indexes in the callers, so a message outside the two pages or the
    // key grid is dropped here.
    return st->Key.ExpPage <= 1 && st->Key.ExpKeyNo < EXT_KEYS;
}

void page_key(bool next)
{
    const int cur = ExtBoard.CurPage;
    // Asks about the other page first, page 1 from page 0 and page 0 from anywhere else; when
    // CheckPage returns 0 the key has no effect.
    if (!CheckPage(cur == 0 ? 1 : 0))
        return;
    // Without a configured page count two pages are assumed.
    const int max = ExtBoard.CfgMaxPage > 0 ? ExtBoard.CfgMaxPage : 2;
    // Wraps at both ends: with two pages, next from page 1 gives 2 and becomes 0, and previous
    // from page 0 gives -1 and becomes 1.
    int page = next ? cur + 1 : cur - 1;
    if (page >= max)
        page = 0;
    if (page < 0)
        page = max - 1;
    ExtBoard.CurPage = page;
    ExpStore(ExpM_Cfg.ExpPage, page);
    draw_page();
}

void notice(int32_t v)
{
    reboot_flag = 0;
    if (v == 0 || v == 1) {
        draw_page(kNotices[v]);
        // 1 for a restart, 2 for a reboot. While it is non-zero the connection messages do not
        // show their warnings, so this notice stays readable; any later notice clears it first.
        reboot_flag = v + 1;
    } else if (v >= 2 && v <= 6) {
        ShowWarning(hMainWnd, kNotices[v]);
    } else if (v == 7) {
        // Photos have arrived: the screensaver ends, the archive is unpacked, and only then is the
        // page drawn, so that it can use them.
        saver_off();
        ReadUploadPhoto();
        draw_page();
    }
}

// Redraws line key i of the first page's entries through the message's page.
void redraw_line(int page, int i, int s)
{
    if (page == ExtBoard.CurPage)
        DrawExtensionOnOffHook(hMainWnd, page, i, s);
    else
        DrawExtensionOnOffHookNext(hMainWnd, page, i, s);
}

void line_status(uintptr_t w)
{
    ExpansionStatus st;
    if (!status_of(w, &st) || st.Key.ExpNo != ExpM_Cfg.ExpNo)
        return;
    // Both pages share one flat array: key 5 of page 1 is entry EXT_KEYS + 5.
    const int page = st.Key.ExpPage, key = st.Key.ExpKeyNo, e = page * EXT_KEYS + key;
    const int type = ExpM_Cfg.ExpKeyAttr[page][key].DssType;
    if (type != DSS_Line && type != DSS_MultiPaging)
        return;
    if (ExtBoard.ScreenSaverFlag) {
        draw_page();
        ExtBoard.ScreenSaverFlag = 0;
    }
    ExtBoard.ScreenSaverCount = 0;
    const int s = st.Status;
    // Values up to 3 are the new state of this one key; the higher ones are changes applied below
    // to a whole row of entries. By those changes 0 is idle, 1 in use and 3 held.
    if (s <= 3) {
        ExtBoard.line_status[e] = s;
        LINE_aid[e] = st.Aid;
        if (page == ExtBoard.CurPage)
            DrawExtensionOnOffHook(hMainWnd, page, key, s);
        else if (s <= 1)
            DrawExtensionOnOffHookNext(hMainWnd, page, key, s);
        // Only one line can be in use: when this one becomes active, any other of the first
        // EXT_KEYS entries still at 1 goes back to idle.
        if (s == 1)
            for (int i = 0; i < EXT_KEYS; ++i)
                if (i != e && ExtBoard.line_status[i] == 1) {
                    ExtBoard.line_status[i] = 0;
                    redraw_line(page, i, 0);
                }
        // This text is drawn straight into the back buffer, so it must not run before the first
        // paint or over a test screen or a restart notice.
        if (s >= 1 && page == ExtBoard.CurPage && back_hdc != GUI_HDC_INVALID && test_mode.load() == 0 &&
            reboot_flag.load() == 0) {
            RedrawAutoLineText(back_hdc, page, e);
            ShowBack(&ExtBoard.rc[key]);
        }
        return;
    }
    // 4 held -> in use, 5 in use -> idle, 6 in use -> held, 7 swap.
    for (int i = 0; i < EXT_KEYS; ++i) {
        const int old = ExtBoard.line_status[i];
        // The new state comes from the old one alone, so an entry changes once at most. A swap
        // turns the states 1, 3, 0 into 0, 1, 0.
        int now = old;
        if (s == 4 && old == 3)
            now = 1;
        else if (s == 5 && old == 1)
            now = 0;
        else if (s == 6 && old == 1)
            now = 3;
        else if (s == 7)
            now = old == 1 ? 0 : old == 3 ? 1 : old;
        if (now != old) {
            ExtBoard.line_status[i] = now;
            redraw_line(page, i, now);
        }
    }
}

void blf_status(uintptr_t w)
{
    ExpansionStatus st;
    if (!status_of(w, &st))
        return;
    const int page = st.Key.ExpPage, key = st.Key.ExpKeyNo, e = page * EXT_KEYS + key;
    // 0xFFFF in the message means no status and is kept as -1, as in paint().
    const int s = st.Status == 0xFFFF ? -1 : st.Status;
    // Only a real change ends the screensaver and redraws; a repeated status does not keep the
    // screen awake. The LED part below runs in both cases.
    if (s != ExtBoard.blf_status[e]) {
        if (ExtBoard.ScreenSaverFlag) {
            draw_page();
            ExtBoard.ScreenSaverFlag = 0;
        }
        ExtBoard.ScreenSaverCount = 0;
        ExtBoard.blf_status[e] = s;
        if (page == ExtBoard.CurPage)
            DrawExtensionBlf(hMainWnd, page, key, s);
        else
            DrawExtensionBlfNext(hMainWnd, page, key, s);
    }
    // 255 ends the custom LED mode for the whole module, not just for this key, and forgets the
    // stored LED states.
    if (st.Led_Status == 255) {
        ExtBoard.BlfLedMode = 0;
        for (int &l : ExtBoard.led_status)
            l = -1;
        return;
    }
    ExtBoard.BlfLedMode = 1;
    ExtBoard.led_status[e] = st.Led_Status;
    CustomBlfLedProc(e, ExtBoard.CurPage);
}

void update_screen_save()
{
    int width = 41;
    const bool text = ExtBoard.ScreenSaverBuf[0] != '\0';
    if (text) {
        gui_select_font(back_hdc, ExtBoard.ScreenSaverFont);
        GUI_SIZE sz{};
        gui_get_text_extent(back_hdc, ExtBoard.ScreenSaverBuf, -1, &sz);
        // The limit keeps SCREEN_W - width from going below 0 for a long text.
        width = sz.cx < SCREEN_W ? sz.cx : SCREEN_W;
    }
    ExtBoard.ScreenSaverX += ExtBoard.Xplus;
    ExtBoard.ScreenSaverY += ExtBoard.Yplus;
    const int x = ExtBoard.ScreenSaverX, y = ExtBoard.ScreenSaverY;
    // The direction is part of the test, so a figure beyond the edge turns once and not again on
    // its way back. Without text the right limit is 540 - 41 = 499, where the 36 pixel figure ends
    // at 535.
    if ((ExtBoard.Xplus > 0 && x >= SCREEN_W - width) || (ExtBoard.Xplus < 0 && x <= 5)) {
        ExtBoard.Xplus = -ExtBoard.Xplus;
        s_saver_icon = (s_saver_icon + 1) % 4;
    }
    if ((ExtBoard.Yplus > 0 && y > 918) || (ExtBoard.Yplus < 0 && y <= 5)) {
        ExtBoard.Yplus = -ExtBoard.Yplus;
        s_saver_icon = (s_saver_icon + 1) % 4;
    }
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    gui_set_brush_color(back_hdc, gui_rgb_to_pixel(back_hdc, 0, 0, 0));
    // The figure has moved since the last tick, so the whole picture is cleared and shown again,
    // which removes the old one.
    gui_fill_box(back_hdc, 0, 0, SCREEN_W, SCREEN_H);
    if (text) {
        gui_set_text_color(back_hdc, gui_rgb_to_pixel(back_hdc, 200, 200, 200));
        GUI_RECT rc{x, y, x + width, y + 36};
        ZVDrawText(back_hdc, ExtBoard.ScreenSaverBuf, -1, &rc, 0x125);
    } else {
        // The icon number runs from 0 to 3 and is added to BMP_BLF0, so the four bitmaps must
        // follow one another in PhotoRes.
        gui_fill_box_with_bitmap(back_hdc, x, y, 36, 36, &ExtBoard.PhotoRes[BMP_BLF0 + s_saver_icon].res);
    }
    ShowBack(nullptr);
}

void show_screen_saver()
{
    // Moves from the delay up to twice the delay, then sleeps: with 2000 ticks it starts after 10
    // minutes and the board sleeps after 20. ScreenSeepFlag makes the switch to sleep happen once.
    if (ExtBoard.ScreenSaverCount < 2 * ScreensaverMinute) {
        update_screen_save();
    } else if (!ExtBoard.ScreenSeepFlag) {
        ExpSleepIn();
        set_lcd_brightness(0);
        ExtBoard.ScreenSeepFlag = 1;
    }
}

void screen_tick()
{
    // Looks for an uploaded archive on the first 33 ticks, about 10 seconds; after that, new
    // photos are announced by notice 7.
    if (s_tick_count <= 32) {
        if (ReadUploadPhoto() == 0)
            draw_page();
        if (s_tick_count == 20) {
            ExpMSendRegisterReq();
            ExpMSendDNDReq();
            ExpMSendForwardReq();
        }
        ++s_tick_count;
    }
    if (test_mode.load() != 0) {
        // An open test screen keeps the count at 0, and the return also leaves out the flashing,
        // which would draw over it.
        saver_off();
        return;
    }
    if (!ExtBoard.ScreenSaverFlag)
        FlashExtensionRing(hMainWnd, ExtBoard.CurPage);
    if (DayNightMode) {
        std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        // By day the board is woken, the screensaver ends and the count starts again on each tick.
        // At night the code goes on to the counting below, even when ScreensaverEnable is 0.
        if (utc.tm_hour >= 8 && utc.tm_hour <= 19) {
            if (ExtBoard.ScreenSeepFlag)
                wake_board();
            if (ExtBoard.ScreenSaverFlag) {
                draw_page();
                ExtBoard.ScreenSaverFlag = 0;
            }
            ExtBoard.ScreenSaverCount = 0;
        }
    } else if (ScreensaverEnable == 0) {
        ExtBoard.ScreenSaverCount = 0;
        return;
    }
    // The start happens on the one tick where the count equals the delay; afterwards the flag
    // keeps it going.
    if (++ExtBoard.ScreenSaverCount == ScreensaverMinute && !ExtBoard.ScreenSaverFlag) {
        ExtBoard.ScreenSaverFlag = 1;
        // The start lies within x 0..255 and y 0..511, so on the screen. The text is emptied,
        // which shows the figure until ShowWarning supplies a text.
        ExtBoard.ScreenSaverX = std::rand() & 0xFF;
        ExtBoard.ScreenSaverY = std::rand() & 0x1FF;
        ExtBoard.ScreenSaverBuf[0] = '\0';
    }
    // A key or status message only clears the flag; the sleeping board is turned on here, on the
    // next tick.
    if (ExtBoard.ScreenSaverFlag)
        show_screen_saver();
    else if (ExtBoard.ScreenSeepFlag)
        wake_board();
}

void paint(GUI_HWND hwnd)
{
    GUI_HDC dc = gui_begin_paint(hwnd);
    // The back DC is the screen's own memory turned over: drawing on it and
    // showing a rectangle costs no second 2 MB picture and no copy.
    if (back_hdc == GUI_HDC_INVALID)
        back_hdc = gui_create_turned_screen_dc(dc);
    gui_end_paint(hwnd, dc);
    // Takes over the states the link has stored in its own arrays, so the page drawn below shows
    // them without waiting for new messages.
    for (int i = 0; i < 4; ++i)
        ExtBoard.registered[i] = register_status[i] != 0;
    for (int e = 0; e < EXT_KEY_ENTRIES; ++e) {
        ExtBoard.blf_status[e] = BLF_status[e] == 0xFFFF ? -1 : BLF_status[e];
        ExtBoard.line_status[e] = LINE_status[e];
    }
    timer_flag = 1;
    // A paint also ends a restart notice and any test screen, since the key page is drawn over
    // both.
    reboot_flag = 0;
    test_mode = 0;
    draw_page();
    // The page is drawn from the known state first; the answers to these requests come later as
    // messages and update it.
    ExpMSendRegisterReq();
    ExpMSendVoiceMailReq();
    ExpMSendMulticast();
    ExpMSendLcmShowToPhone();
    ExtBoard.ScreenSaverCount = 0;
}

void unconnect()
{
    ResetExtStatus(0);
    if (!ExtBoard.ScreenSaverFlag)
        draw_page();
    // After a restart or reboot notice a lost link is expected, so that notice stays and the link
    // flags below are left as they are.
    if (reboot_flag.load() != 0)
        return;
    // During the screensaver this becomes the moving text, and the note after it is not shown.
    ShowWarning(hMainWnd, "Can not connect to phone!");
    ShowNote(hMainWnd, kUnconnectNote);
    SetExpansionDownLink(0);
    ExpStore(ExpM_Cfg.OpenDownlinkSec, 0);
    HaveUpgrade = 0;
    IfCfgSynOk = 0;
    HaveRcvLocal = 0;
    CloseDownlinkDelay = 10;
}

GUI_FONT font_or_fallback(char weight, int size)
{
    // The first choice covers UTF-8 text; if that font cannot be created, arial with ISO8859-1
    // takes its place.
    GUI_FONT f = CreateLogFont("ttf", "SZunifont", "UTF-8", weight, 'r', 'n', 'N', 'n', 'n', size, 0);
    if (f == nullptr)
        f = CreateLogFont("ttf", "arial", "ISO8859-1", weight, 'r', 'n', 'N', 'n', 'n', size, 0);
    return f;
}

// Handles a message; true when it ends with 0 and skips the default procedure.
bool handle(GUI_HWND hwnd, int message, uintptr_t w)
{
    // False while a restart or reboot is announced; it keeps connection warnings from covering
    // that notice.
    const bool warn_ok = reboot_flag.load() == 0;
    switch (message) {
    case MSG_CREATE:
        InitMainWinPara(hwnd);
        return false;
    case MSG_PAINT:
        paint(hwnd);
        return true;
    case MSG_CLOSE:
        gui_destroy_font(ExtBoard.NumberFont);
        ExtBoard.NumberFont = nullptr;
        gui_destroy_main_window(hwnd);
        gui_post_quit_message(hwnd);
        return true;
    case EV_GUI_PAGE_NEXT:
    case EV_GUI_PAGE_PREV:
        // The test screens take their keys before the page rule.
        if (!TestModeMessage(hwnd, message))
            page_key(message == EV_GUI_PAGE_NEXT);
        return false;
    case EV_GUI_KEYPAD_ALARM:
        TestModeMessage(hwnd, message);
        return false;
    case EV_GUI_KEYPAD_SET:
        zv_printf("--------KEYPAD_SET------------\n");
        return false;
    case EV_GUI_SHOW_INFO:
        notice(value_of(w));
        return false;
    case EV_GUI_EXPM_CFG_MOD:
        zv_printf("--------------------------EXPM_CFG_MOD--------------------\n");
        saver_off();
        draw_page();
        return false;
    case EV_GUI_EXP_CONNECT:
        if (warn_ok)
            ShowWarning(hwnd, "Connect to phone successfully!");
        return false;
    case EV_GUI_EXP_UNCONNECT:
        unconnect();
        return false;
    case EV_GUI_EXP_NO_SELF_ADDR:
        if (warn_ok)
            ShowWarning(hwnd, "Can not set self IP address!");
        return false;
    case EV_GUI_EXP_CONNECTING:
        if (warn_ok)
            ShowWarning(hwnd, "Connecting to phone...");
        return false;
    case EV_GUI_EXP_NETWORK_DOWN:
        ResetExtStatus(0);
        // With the screensaver on, the warning only replaces the moving text; otherwise the page
        // is redrawn with it, as all stored states were just reset.
        if (ExtBoard.ScreenSaverFlag) {
            if (warn_ok)
                ShowWarning(hwnd, "NetWork Down!");
        } else {
            draw_page("NetWork Down!");
        }
        return false;
    case EV_GUI_EXP_REDRAW:
        saver_off();
        draw_page();
        return false;
    case EV_GUI_TICK:
        screen_tick();
        return false;
    case EV_GUI_EXP_REGISTER_STATUS:
        for (int i = 0; i < 4; ++i)
            ExtBoard.registered[i] = register_status[i] != 0;
        DrawExtensionAccount(hwnd, ExtBoard.CurPage);
        return false;
    case EV_GUI_EXP_LINE_STATUS:
        line_status(w);
        return true;
    case EV_GUI_EXP_BLF_STATUS:
        blf_status(w);
        return false;
    case EV_GUI_EXP_VOICEMAIL_STATUS:
        // 1 while there are messages. A zero after that gives -1, which tells "has ended" apart
        // from 0, "was not set".
        if (value_of(w) != 0)
            ExtBoard.voiceMailFlag = 1;
        else if (ExtBoard.voiceMailFlag != 0)
            ExtBoard.voiceMailFlag = -1;
        return false;
    case EV_GUI_EXP_DND_STATUS:
        ExtBoard.DNDFlag = value_of(w);
        DNDLedHandler();
        return true;
    case EV_GUI_EXP_FORWARD_STATUS:
        ForwardLedHandler();
        return true;
    case EV_GUI_EXP_RECORD_STATUS:
        ExtBoard.RecordFlag = value_of(w);
        RecordLedHandler();
        return true;
    case EV_GUI_EXP_HOLD_STATUS:
        ExtBoard.HoldFlag = value_of(w);
        HoldLedHandler();
        return true;
    default:
        // Grid keys matter to the test screens only; on the key page TestModeMessage ignores them.
        if (message >= EV_GUI_KEY && message < EV_GUI_KEY + EXT_KEYS)
            TestModeMessage(hwnd, message);
        return false;
    }
}

} // namespace

void BitBltRotate180(const GUI_RECT *rc, GUI_HDC window_dc, GUI_HDC back)
{
    // A back DC turned over the screen holds the turned picture already.
    if (gui_show_turned(back, rc) == 0)
        return;
    GUI_BITMAP bmp{};
    if (rc == nullptr) {
        if (gui_get_bitmap_from_dc(back, 0, 0, SCREEN_W, SCREEN_H, &bmp) == 0) {
            // Used when the back DC is not turned itself. In a half turn the top left corner lands
            // at the bottom right, so the picture is placed at SCREEN_W, SCREEN_H.
            gui_pivot_bitmap(window_dc, &bmp, SCREEN_W, SCREEN_H, 0, 0, 11520);
            gui_unload_bitmap(&bmp);
        }
        return;
    }
    // The bottom row reaches below the screen: only what is on it is copied.
    const int l = rc->left < 0 ? 0 : rc->left, t = rc->top < 0 ? 0 : rc->top;
    // The note band's bottom of 965 becomes 960 here; a rectangle with nothing left on the screen
    // is dropped below.
    const int r = rc->right > SCREEN_W ? SCREEN_W : rc->right,
              b = rc->bottom > SCREEN_H ? SCREEN_H : rc->bottom;
    if (r <= l || b <= t)
        return;
    GUI_HDC mem = gui_create_memory_dc(back, r - l, b - t);
    if (mem == GUI_HDC_INVALID)
        return;
    gui_bitblt(back, l, t, r - l, b - t, mem, 0, 0);
    if (gui_get_bitmap_from_dc(mem, 0, 0, r - l, b - t, &bmp) == 0) {
        // Each corner is mirrored: the warning band's top left corner 5, 389 goes to 535, 571 and
        // its bottom right corner 535, 533 to 5, 427.
        gui_pivot_bitmap(window_dc, &bmp, SCREEN_W - l, SCREEN_H - t, 0, 0, 11520);
        gui_unload_bitmap(&bmp);
    }
    gui_delete_memory_dc(mem);
}

int ShowWarning(GUI_HWND, const char *text)
{
    if (text == nullptr)
        return 0;
    // The warning is not drawn over the moving picture but becomes its text on the next tick, cut
    // to the buffer's size.
    if (ExtBoard.ScreenSaverFlag) {
        std::snprintf(ExtBoard.ScreenSaverBuf, sizeof ExtBoard.ScreenSaverBuf, "%s", text);
        return 0;
    }
    if (back_hdc == GUI_HDC_INVALID)
        return 0;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    band(kWarnBand);
    gui_select_font(back_hdc, ExtBoard.NameFont);
    gui_set_text_color(back_hdc, gui_rgb_to_pixel(back_hdc, 230, 0, 0));
    GUI_RECT rc = kWarnBand;
    ZVDrawText(back_hdc, text, -1, &rc, 0x125);
    ShowBack(&kWarnBand);
    return 0;
}

int ShowNote(GUI_HWND, const char *text)
{
    // A note has no place on the screensaver, so it is dropped there and not stored for later.
    if (text == nullptr || ExtBoard.ScreenSaverFlag || back_hdc == GUI_HDC_INVALID)
        return 0;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    band(kNoteBand);
    gui_select_font(back_hdc, ExtBoard.NameFont);
    gui_set_text_color(back_hdc, gui_rgb_to_pixel(back_hdc, 128, 128, 128));
    GUI_RECT rc = kNoteBand;
    DrawText(back_hdc, text, -1, &rc, 0x004);
    ShowBack(&kNoteBand);
    return 0;
}

int GuiResatartFinished()
{
    return LCMRestartFinishflag.load();
}

// Works once per program run. With a connection in place nothing is sent, but both flags are set
// all the same, and GuiResatartFinished reports 1 from then on. The result of a failed send is
// returned once and not tried again here.
int ExpMSendMulticast()
{
    if (SendMulticastFlag)
        return 0;
    int r = 0;
    if (ExpLoad(ExpM_Cfg.State) != EXP_STATE_CONNECTED)
        r = send_exp_mcast();
    SendMulticastFlag = 1;
    LCMRestartFinishflag = 1;
    return r;
}

ScreenHooks gScreenHooks;
HOOK_TABLE_REPORT(gScreenHooks);

int SetNetWorkStat()
{
    // Without a hook the link counts as down, 0.
    ExtBoard.NetWorkStat = gScreenHooks.BSPGetWanLinkStatus ? gScreenHooks.BSPGetWanLinkStatus() : 0;
    return 0;
}

int ZVTanslateMessage(GUI_MSG *msg, GUI_MSG *out)
{
    if (msg == nullptr || out == nullptr)
        return -1;
    *out = *msg;
    int scancode = -1;
    switch (msg->message) {
    case 2060:
        scancode = 108;
        break;
    case 2061:
        scancode = 103;
        break;
    case 2083:
        scancode = 106;
        break;
    case 2084:
        scancode = 105;
        break;
    default:
        break;
    }
    // Only the four mapped messages become a key press; for others out stays a plain copy of msg.
    // The key release below is posted in both cases.
    if (scancode >= 0) {
        out->message = MSG_KEYDOWN;
        out->wParam = static_cast<uintptr_t>(scancode);
        gui_translate_message(out);
    }
    gui_post_message(msg->hwnd, MSG_KEYUP, 48, 0);
    return 0;
}

void InitCreateInfo(GUI_HWND hosting, GUI_CREATE_INFO *info, GUI_WNDPROC proc)
{
    *info = GUI_CREATE_INFO{};
    info->style = GUI_WS_VISIBLE | GUI_WS_SYSMENU;
    info->caption = "";
    info->hosting = hosting;
    info->proc = proc;
    info->lx = 0;
    info->ty = 0;
    info->rx = SCREEN_W;
    info->by = SCREEN_H;
    info->bk_color = 0xFFC0C0C0u;
}

// Runs on MSG_CREATE, so the fonts exist before the first paint draws a page with them.
int InitMainWinPara(GUI_HWND)
{
    ExtBoard.NameFont = font_or_fallback('b', 25);
    ExtBoard.NumberFont = font_or_fallback('r', 20);
    ExtBoard.ScreenSaverFont = font_or_fallback('b', 25);
    return 0;
}

int ExtensionWinProc(GUI_HWND hwnd, int message, uintptr_t wParam, intptr_t lParam)
{
    // Each message in this range restarts the screensaver count, whatever handle() does with it
    // later.
    if (message >= 2083 && message <= 2104) {
        ExtBoard.ScreenSaverCount = 0;
        if (ExtBoard.ScreenSaverFlag) {
            // The key that ends the screensaver is used up: it must not also change the page or
            // act on a test screen the user could not see.
            ExtBoard.ScreenSaverFlag = 0;
            draw_page();
            return 0; // the key only wakes the screen
        }
    }
    if (handle(hwnd, message, wParam))
        return 0;
    return gui_default_main_win_proc(hwnd, message, wParam, lParam);
}

int MiniGUIMain_Start()
{
    prctl(PR_SET_NAME, "ZV_GUI", 0, 0, 0);
    zv_printf("**********InitGUI start...!!!\n");
    int r = gui_init();
    if (r != 0) {
        zv_printf("InitGUI Fail!!!%d\n", r);
        return -1;
    }
    zv_printf("InitGUI Success!!!\n");
    start_to_update();
    // Must come before the window is created, because MSG_CREATE already stores the fonts in
    // ExtBoard.
    InitExtBoard();
    GUI_CREATE_INFO ci;
    InitCreateInfo(GUI_HWND_DESKTOP, &ci, ExtensionWinProc);
    hMainWnd = gui_create_main_window(&ci);
    if (hMainWnd == 0)
        return -1;
    gui_show_window(hMainWnd, GUI_SW_SHOWNORMAL);
    GUI_MSG msg;
    // Ends with the quit message that MSG_CLOSE posts; the window's resources are released next,
    // and the GUI library is shut down last.
    while (gui_get_message(&msg, hMainWnd)) {
        gui_translate_message(&msg);
        gui_dispatch_message(&msg);
    }
    gui_main_window_thread_cleanup(hMainWnd);
    gui_term();
    return 0;
}

void ExtScreenResetForTest()
{
    hMainWnd = 0;
    back_hdc = GUI_HDC_INVALID;
    test_mode = 0;
    SendMulticastFlag = 0;
    ScreensaverMinute = 2000;
    ScreensaverEnable = 1;
    DayNightMode = 0;
    ExtTestResetForTest();
    s_tick_count = 0;
    s_saver_icon = 0;
    DrawnKindsResetForTest();
}
