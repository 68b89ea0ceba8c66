// The hidden test and maintenance screens: the menu in the key grid, device
// information, the key, LED and screen test, the confirmations and their
// actions, the screensaver and brightness choices, and the keys of each.
#include <atomic>
#include <cstdio>
#include <ctime>

#include "BSP/board.h"
#include "BSP/bsp_i2c.h"
#include "BSP/switch_vlan.h"
#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_network.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/prov/prov_info.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_timer.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "phone/ext_test.h"
#include "phone/gui_events.h"
#include "phone/utf8_text.h"

// Runs the hidden screens as a state machine over test_mode: a menu key sets the mode to its index
// plus 1, and the left key leads back to the menu and then to the key page. TestModeMessage is the
// entry and hands each message to left_key, right_key or grid_key according to the mode. The
// handlers draw into back_hdc and finish with ShowBack; without a back buffer they skip the
// drawing. Settings and device actions take effect even then.
const char *const TestMode[20] = {
    "Information",
    "Test key&led",
    "Reboot device",
    "Restart system",
    "Reset Gui(Not supported)",
    "Reset Lcd",
    "Reset RTL8367",
    "Print Syslog",
    "Reset xxx9(Not supported)",
    "Reset xxx10(Not supported)",
    "Telnet Open/Close",
    "Watchdog Open/Close(Not)",
    "xxx11 Open/Close(Not)",
    "xxx12 Open/Close(Not)",
    "xxx11 Open/Close(Not)",
    "xxx12 Open/Close(Not)",
    "Set Screensaver",
    "Set LCD Brightness",
    "",
    "",
};
int test_led_flag[20];
int test_led_and_screen_mode = 1;
// Indexed by choice - 1 for choices 1 to 7. Entry 12 is a separate switch that is passed on as
// choice 13.
const char *const ScreensaverString[20] = {
    "1 minute",
    "5 minutes",
    "10 minutes",
    "20 minutes",
    "30 minutes",
    "60 minutes",
    "Disable screen saver",
    "",
    "",
    "",
    "",
    "",
    "Day night simulator",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
};
const char *const LCDBrightnessString[20] = {"10", "20", "30", "40", "50", "60", "70", "80", "90", "100",
                                             "",   "",   "",   "",   "",   "",   "",   "",   "",   ""};

namespace
{

// Apart from the menu itself, a mode is the menu key's index plus 1: key 16, "Set Screensaver",
// gives 17. A new menu entry has to keep to this.
enum : int { kMenu = 100, kInfo = 1, kKeyTest = 2, kLog = 8, kSaver = 17, kBright = 18 };
constexpr unsigned kLeft = 0x124, kRight = 0x126, kCentre = 0x125, kBottom = 0x129;
constexpr int kInset = 20;
// Delay of each screensaver choice in 300 ms ticks.
constexpr int kSaverTicks[7] = {200, 1000, 2000, 4000, 6000, 12000, 2000};

// Stays within 1..7, because it is used as an index after subtracting 1. It is atomic since
// SetScreensaverMode may run on another thread; the start value 3 agrees with the 2000 ticks
// ScreensaverMinute starts with.
std::atomic<int> s_saver_choice{3};
std::atomic<int> s_telnet{0};

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kBlue{0, 0, 230};
constexpr Rgb kDarkBlue{0, 0, 200};

bool no_screen()
{
    return back_hdc == GUI_HDC_INVALID;
}

// Takes the four edges, not a size; with the defaults it covers the whole screen.
void fill(const Rgb &c, int l = 0, int t = 0, int r = SCREEN_W, int b = SCREEN_H)
{
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    gui_set_brush_color(back_hdc, gui_rgb_to_pixel(back_hdc, c.r, c.g, c.b));
    gui_fill_box(back_hdc, l, t, r - l, b - t);
}

void text(const char *s, GUI_RECT rc, unsigned fmt)
{
    // Lets callers pass empty table entries and the null that question() and result() return for
    // items without a text.
    if (s == nullptr || s[0] == '\0')
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    gui_select_font(back_hdc, ExtBoard.NumberFont);
    gui_set_text_color(back_hdc, gui_rgb_to_pixel(back_hdc, 230, 230, 230));
    DrawText(back_hdc, s, -1, &rc, fmt);
}

// Joins the left and right cell of row n into one rectangle: row(9) spans keys 18 and 19.
GUI_RECT row(int n)
{
    const GUI_RECT &l = ExtBoard.rc[2 * n], &r = ExtBoard.rc[2 * n + 1];
    return {l.left, l.top, r.right, r.bottom};
}

// The outlined cell of key k with its text, inset from the cell's outer side.
void cell(int k, const char *s)
{
    const GUI_RECT &c = ExtBoard.rc[k];
    gui_set_pen_color(back_hdc, gui_rgb_to_pixel(back_hdc, 100, 100, 100));
    gui_rectangle(back_hdc, c.left, c.top, c.right, c.bottom);
    GUI_RECT rc = c;
    // Even keys are the left column and odd keys the right one, so the inset and the alignment
    // both follow k % 2.
    if (k % 2 == 0)
        rc.left += kInset;
    else
        rc.right -= kInset;
    // Cut as key labels are, so a long one ends in its cell, not in the next.
    gui_select_font(back_hdc, ExtBoard.NumberFont);
    char cut[ZV_CUT_OUT] = {};
    CopyMbStrHandler(back_hdc, s, cut, rc.right - rc.left, sizeof cut);
    text(cut, rc, k % 2 == 0 ? kLeft : kRight);
}

void leds(int k, bool red, bool green)
{
    LED_RED_ON_OFF(k, red ? 1 : 0);
    LED_GREEN_ON_OFF(k, green ? 1 : 0);
}

void all_leds(bool red, bool green)
{
    for (int k = 0; k < EXT_KEYS; ++k)
        leds(k, red, green);
}

void back_to_menu(GUI_HWND hwnd)
{
    // Ends the standstill of the on-screen log, so new lines are kept again once its pages are
    // left.
    ShowLogFlagSet(0);
    test_mode = kMenu;
    DrawExtensionModeWin(hwnd, 0);
}

void key_test_led(int k)
{
    int &f = test_led_flag[k];
    // Each press moves the key on by one: off, red, green, then (2 + 1) % 3 = 0, off again.
    f = (f + 1) % 3;
    leds(k, f == 1, f == 2);
}

// Row 8 of the screensaver or brightness screen.
void choice_row(const char *format, const char *now)
{
    const GUI_RECT rc = row(8);
    // The background is painted again first: the text is drawn transparent and would otherwise lie
    // over the previous choice.
    fill(kBlue, rc.left, rc.top, rc.right, rc.bottom);
    char line[96];
    std::snprintf(line, sizeof line, format, now);
    text(line, rc, kCentre);
}

// Goes up one level: from the menu to the key page, from any other screen to the menu. The mode
// changes before the drawing, so the new screen is drawn under its own mode.
void left_key(GUI_HWND hwnd, int mode)
{
    ShowLogFlagSet(0);
    if (mode == kMenu) {
        test_mode = 0;
        DrawExtensionWin(hwnd, ExtBoard.CurPage, nullptr);
    } else {
        back_to_menu(hwnd);
    }
}

// The right key; true when the window's page change does not follow.
bool right_key(GUI_HWND hwnd, int mode)
{
    // Shows the stored pattern, then steps it through 1..8; after 8, 8 % 8 + 1 gives 1.
    if (mode == kKeyTest) {
        TestAllLedandScreenHandler(hwnd, test_led_and_screen_mode);
        test_led_and_screen_mode = test_led_and_screen_mode % 8 + 1;
        return true;
    }
    // In the modes with a confirmation the right key is the "Yes" drawn by ConfirmHandler.
    if (mode >= 3 && mode <= 16)
        RestartHandler(hwnd, mode);
    // The window's page change still runs in these modes, so CurPage can be a different page when
    // the key page comes back.
    return false;
}

void menu_key(GUI_HWND hwnd, int k)
{
    // Keys 18 and 19 lie under the hint line and have no entry.
    if (k >= 18)
        return;
    test_mode = k + 1;
    if (k == 0) {
        InformationHandler(hwnd);
    } else if (k == 1) {
        TestAllLedandScreenHandler(hwnd, 0);
        // Pattern 0 is the introduction; with 1 stored, the first right key starts the series from
        // its beginning.
        test_led_and_screen_mode = 1;
    } else if (k == 16) {
        DrawScreensaverWin(hwnd);
    } else if (k == 17) {
        DrawLCDBrightnessWin(hwnd);
    } else {
        ConfirmHandler(hwnd, k + 1);
    }
}

// Only five modes use the grid; on the information and confirmation screens a grid key does
// nothing.
void grid_key(GUI_HWND hwnd, int mode, int k)
{
    switch (mode) {
    case kMenu:
        menu_key(hwnd, k);
        break;
    case kKeyTest:
        key_test_led(k);
        break;
    case kLog:
        if (k == 17)
            SyslogPageUp();
        else if (k == 19)
            SyslogPageDown();
        break;
    case kSaver:
        // Keys 0 to 6 become choices 1 to 7. Keys 7 to 11 have no label and are ignored.
        if (k <= 6)
            SelectScreensaveTimeHandler(hwnd, k + 1);
        else if (k == 12)
            SelectScreensaveTimeHandler(hwnd, 13);
        break;
    case kBright:
        if (k <= 9)
            SelectLCDBrightnessHandler(hwnd, k + 1);
        break;
    default:
        break;
    }
}

// Null for items without a question of their own, such as 7; ConfirmHandler then shows just the
// "No" and "Yes" line.
const char *question(int item)
{
    switch (item) {
    case 3:
        return "Are you sure to Reboot the expand?";
    case 4:
        return "Are you sure to Restart the expand?";
    case 5:
        return "Are you sure to Reset GUI?";
    case 6:
        return "Are you sure to Reset LCD ?";
    case 11:
        return GetTelnetFlag() == 1 ? "Telnet is now enabled, disable it?"
                                    : "Telnet is now disabled, enable it?";
    case 12:
        return GetWatchdogFlag() == 1 ? "Watchdog is now enabled, disable it?"
                                      : "Watchdog is now disabled, enable it?";
    default:
        return nullptr;
    }
}

const char *result(int item)
{
    switch (item) {
    case 3:
        return "Reboot device...";
    case 4:
        return "Restart system...";
    case 5:
        return "Reset GUI...";
    case 6:
        return "Reset LCD...";
    case 7:
        return "Reset RTL8367...";
    case 9:
        return "Reset Restartxxx9...";
    case 10:
        return "Reset Restartxxx10...";
    default:
        return item >= 11 && item <= 16 ? "Ok" : nullptr;
    }
}

} // namespace

int ScreensaverChoice()
{
    return s_saver_choice.load();
}

void DrawExtensionModeWin(GUI_HWND, int)
{
    if (no_screen())
        return;
    fill(kBlue);
    // Row 9 is kept free of cells for the hint line, so the last two keys get their LEDs
    // separately below.
    for (int k = 0; k < 18; ++k) {
        leds(k, true, true);
        cell(k, TestMode[k]);
    }
    leds(18, true, true);
    leds(19, true, true);
    text("Press Leftkey back to work mode.", row(9), kCentre);
    ShowBack(nullptr);
}

void InformationHandler(GUI_HWND)
{
    if (no_screen())
        return;
    fill(kDarkBlue);
    char line[200];
    const char *ip = CfgGetWanIPStr();
    std::snprintf(line, sizeof line, "IP: %s", ip != nullptr ? ip : "");
    text(line, {100, 200, 440, 250}, kCentre);
    line[0] = '\0';
    // The line is cleared again on failure because the hook may have written part of an address;
    // text() then draws nothing.
    if (gCfgNetworkHooks.GetNetIfEthaddr == nullptr || gCfgNetworkHooks.GetNetIfEthaddr(line) != 0)
        line[0] = '\0';
    text(line, {100, 250, 440, 300}, kCentre);
    for (int i = 0; i < 3; ++i) {
        line[0] = '\0';
        GetVerShowStr(line, static_cast<unsigned>(2 - i), sizeof line);
        text(line, {100, 400 + 50 * i, 440, 450 + 50 * i}, kCentre);
    }
    std::snprintf(line, sizeof line, "Free memory: %d KB", free_mem(1));
    text(line, {100, 600, 440, 650}, kCentre);
    OSS_GetSysUpTimeStr(line, sizeof line);
    text(line, {100, 700, 440, 800}, kCentre);
    text("Press Leftkey back to the main window of Testmode.", {100, 800, 440, 900}, kBottom);
    ShowBack(nullptr);
}

// Pattern 0 leaves the LEDs alone, 1 turns them off, 2 lights red, 3 green and 4 both. Patterns 5
// to 8 turn them off and fill the screen with red, green, blue and white. The LEDs are set before
// the check for a back buffer, so they work without one.
void TestAllLedandScreenHandler(GUI_HWND, int pattern)
{
    static constexpr Rgb kFrames[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    if (pattern == 1 || pattern >= 5)
        all_leds(false, false);
    else if (pattern >= 2)
        all_leds(pattern != 3, pattern != 2);
    if (no_screen())
        return;
    if (pattern >= 5 && pattern <= 8) {
        fill(kFrames[pattern - 5]);
    } else {
        fill(kBlue);
        text("Press any BLF key to test key", {0, 200, SCREEN_W, 300}, kCentre);
        text("Press right key to test screen&led.", {0, 350, SCREEN_W, 400}, kCentre);
        text("Press Leftkey back to the main window of Testmode.", {100, 800, 440, 900}, kBottom);
    }
    ShowBack(nullptr);
}

// Only draws. The pending item is held in test_mode, from where right_key passes it to
// RestartHandler.
void ConfirmHandler(GUI_HWND, int item)
{
    if (no_screen())
        return;
    fill(kDarkBlue);
    text(question(item), {0, 700, SCREEN_W, 800}, kBottom);
    text("No                               Yes", {0, 800, SCREEN_W, 900}, kBottom);
    ShowBack(nullptr);
}

void RestartHandler(GUI_HWND, int item)
{
    // The result text is shown before the action, so it is already visible when a reboot begins.
    if (!no_screen()) {
        fill(kDarkBlue);
        text(result(item), {0, 700, SCREEN_W, 800}, kBottom);
        ShowBack(nullptr);
    }
    ResetFuncHandler(item);
}

void ResetFuncHandler(int item)
{
    switch (item) {
    case 3:
        NEED_REBOOT(1);
        break;
    case 4:
        NEED_REBOOT(4);
        break;
    case 6:
        HW_RESOURCE_CTL(USE_NET_IOCTL_REINIT_LCD);
        break;
    case 7:
        HW_RESOURCE_CTL(RTL8367_IOCTL_REINIT);
        break;
    case 8:
        // Set before the log is drawn: while the flag is on new lines are dropped, so the pages
        // stay still as the user moves through them.
        ShowLogFlagSet(1);
        PrintSyslogToScreen();
        break;
    case 11: {
        // The state is read once, so the command sent and the flag stored afterwards cannot
        // disagree.
        const int on = GetTelnetFlag() == 1;
        SetOffhookAutoDial(on ? "disabletelnet" : "enabletelnet");
        SetTelnetFlag(on ? 0 : 1);
        break;
    }
    default:
        break; // the other items have no effect in this build
    }
}

int ResetLcdHandler(int value)
{
    return value;
}

void DrawScreensaverWin(GUI_HWND)
{
    if (no_screen())
        return;
    fill(kBlue);
    // Cells fill rows 0 to 6; rows 7 to 9 hold the time, the current choice and the hint.
    for (int k = 0; k < 14; ++k) {
        SetLedOff(k);
        cell(k, ScreensaverString[k]);
    }
    for (int k = 14; k < 20; ++k)
        SetLedOff(k);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char line[96];
    // The hours are UTC and 19 is included: 19:59 is day, 20:00 is night. screen_tick uses the
    // same limits, so both must change together.
    std::snprintf(line, sizeof line, "Now the time is %02d:%02d, %s", utc.tm_hour, utc.tm_min,
                  utc.tm_hour >= 8 && utc.tm_hour <= 19 ? "Day time" : "Night time");
    text(line, row(7), kCentre);
    const int c = ScreensaverChoice();
    std::snprintf(line, sizeof line, "Please select screen time, Now is %s", ScreensaverString[c - 1]);
    text(line, row(8), kCentre);
    leds(c - 1, true, true);
    if (DayNightMode)
        leds(12, true, true);
    text("Press Leftkey back to previous window.", row(9), kCentre);
    ShowBack(nullptr);
}

void SelectScreensaveTimeHandler(GUI_HWND, int choice)
{
    const int old = ScreensaverChoice();
    if (choice == old)
        return;
    // Tested before the range check because 13 lies outside 1..7. It flips the day and night
    // switch and leaves the stored delay choice as it is.
    if (choice == 13) {
        DayNightMode = DayNightMode ? 0 : 1;
        leds(12, DayNightMode != 0, DayNightMode != 0);
        return;
    }
    if (choice < 1 || choice > 7)
        return;
    leds(old - 1, false, false);
    leds(choice - 1, true, true);
    s_saver_choice = choice;
    // Choice 2 gives 1000 ticks of 300 ms, which is 5 minutes. Choice 7 also stores a delay, since
    // screen_tick still counts by it at night when DayNightMode is on.
    ScreensaverMinute = kSaverTicks[choice - 1];
    ScreensaverEnable = choice == 7 ? 0 : 1;
    if (no_screen())
        return;
    choice_row("Please select screen time, Now is %s", ScreensaverString[choice - 1]);
    ShowBack(nullptr);
}

void DrawLCDBrightnessWin(GUI_HWND)
{
    if (no_screen())
        return;
    fill(kBlue);
    for (int k = 0; k < 14; ++k) {
        SetLedOff(k);
        cell(k, LCDBrightnessString[k]);
    }
    for (int k = 14; k < 20; ++k)
        SetLedOff(k);
    const unsigned c = LCDBrightnessMode;
    char line[96];
    // A mode outside 1..10 has no label or LED, so the name stays empty and no key is lit.
    std::snprintf(line, sizeof line, "Please select LCD brightness, Now is %s",
                  c >= 1 && c <= 10 ? LCDBrightnessString[c - 1] : "");
    text(line, row(8), kCentre);
    if (c >= 1 && c <= 10)
        leds(static_cast<int>(c) - 1, true, true);
    text("Press Leftkey back to previous window.", row(9), kCentre);
    ShowBack(nullptr);
}

void SelectLCDBrightnessHandler(GUI_HWND, int choice)
{
    const unsigned old = LCDBrightnessMode;
    if (choice < 1 || choice > 10 || static_cast<unsigned>(choice) == old)
        return;
    // The old mode may lie outside 1..10, and then there is no LED to turn off; a 0 would give key
    // -1.
    if (old >= 1 && old <= 10)
        leds(static_cast<int>(old) - 1, false, false);
    leds(choice - 1, true, true);
    LCDBrightnessMode = static_cast<unsigned>(choice);
    if (!no_screen()) {
        choice_row("Please select LCD brightness, Now is %s", LCDBrightnessString[choice - 1]);
        ShowBack(nullptr);
    }
    // Label "100" is choice 10 and sets 30. restore_brightness in the window code uses the same
    // factor, so waking the screen brings back the same level.
    set_lcd_brightness(choice * 3);
}

// Sets the delay and switches the screensaver on; 7 is not accepted here and becomes choice 3. It
// does not draw or touch LEDs, so an open screensaver screen shows the new choice only when it is
// drawn again.
void SetScreensaverMode(int mode)
{
    const int c = mode >= 1 && mode <= 6 ? mode : 3;
    s_saver_choice = c;
    ScreensaverMinute = kSaverTicks[c - 1];
    ScreensaverEnable = 1;
}

void SetTelnetFlag(int flag)
{
    s_telnet = flag;
}

int GetTelnetFlag()
{
    return s_telnet.load();
}

int GetWatchdogFlag()
{
    return 0;
}

bool TestModeMessage(GUI_HWND hwnd, int message)
{
    // Read once, so the whole message is handled under one mode even where a handler changes
    // test_mode.
    const int mode = test_mode.load();
    if (message == EV_GUI_KEYPAD_ALARM) {
        zv_printf("--------KEYPAD_ALARM------------\n");
        // Opens the menu from the key page only; while a test screen is open the message changes
        // nothing.
        if (mode == 0) {
            test_mode = kMenu;
            DrawExtensionModeWin(hwnd, 0);
        }
        return true;
    }
    if (message == EV_GUI_PAGE_PREV) {
        if (mode == 0) {
            ShowLogFlagSet(0);
            return false;
        }
        left_key(hwnd, mode);
        return true;
    }
    // On the key page just the page keys are left to the window; a grid key counts as done without
    // any effect.
    if (mode == 0)
        return message != EV_GUI_PAGE_NEXT;
    if (message == EV_GUI_PAGE_NEXT)
        return right_key(hwnd, mode);
    if (message >= EV_GUI_KEY && message < EV_GUI_KEY + EXT_KEYS)
        grid_key(hwnd, mode, message - EV_GUI_KEY);
    return true;
}

void ExtTestResetForTest()
{
    for (int &f : test_led_flag)
        f = 0;
    test_led_and_screen_mode = 1;
    s_saver_choice = 3;
    s_telnet = 0;
    LcdLogResetForTest();
}
