// Key LEDs of the module: the two LEDs of each physical key, the phone's
// custom BLF LED codes and its LED events.
#include <atomic>

#include "BSP/board.h"
#include "PSTN/exp_link.h"
#include "phone/ext_board.h"

// Turns key indexes into LED commands and builds the custom BLF codes and phone LED events on top
// of them. An index passes through this table and then LedRedValue to give the red command; green
// is always one higher. Key 3 gives 11, then red 6 and green 7. Flashing is handed to
// ReqKeyLedFlash and ended by StopKeyLedFlash, so steady changes stop it first.
const int IdxTrans[EXT_KEYS] = {0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16, 7, 17, 8, 18, 9, 19};
// The inverse of IdxTrans: IdxTrans[1] is 10 and IdxTrans2[10] is 1. A change to one needs the
// other.
const int IdxTrans2[EXT_KEYS] = {0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19};
// All values are even and distinct, which leaves the odd number after each for green.
const int LedRedValue[EXT_KEYS] = {2, 30, 32, 0, 34, 38, 36, 10, 28, 26, 4, 6, 8, 12, 14, 16, 18, 20, 22, 24};

namespace
{

enum : int { kGreen = 1, kRed = 2, kBoth = 3 };

// Red command value of a key index (the second page drives the same key); -1 none.
int red_of(int led_index)
{
    if (led_index >= EXT_KEYS && led_index < EXT_KEY_ENTRIES)
        led_index -= EXT_KEYS;
    if (led_index < 0 || led_index >= EXT_KEYS)
        return -1;
    return LedRedValue[IdxTrans[led_index]];
}

// Custom codes: stop first, then what is lit or flashed (colour 0: nothing lit).
struct CustomCode {
    bool stop;
    int colour;
    int flash; // phase in 100 ms; 0 steady
};
// The code is the index. Code 4, for example, flashes red with a phase of 500 ms.
constexpr CustomCode kCustom[11] = {
    {true, 0, 0},       {true, kRed, 0},    {true, kGreen, 0},  {false, kRed, 10},
    {false, kRed, 5},   {false, kRed, 2},   {false, kRed, 1},   {false, kGreen, 10},
    {false, kGreen, 5}, {false, kGreen, 2}, {false, kGreen, 1},
};

int load(int32_t &w)
{
    return std::atomic_ref<int32_t>(w).load(std::memory_order_relaxed);
}

} // namespace

void LED_RED_ON_OFF(int led_index, int on)
{
    if (int red = red_of(led_index); red >= 0)
        LED_Contrl(red, on != 0 ? 1 : 0);
}

void LED_GREEN_ON_OFF(int led_index, int on)
{
    if (int red = red_of(led_index); red >= 0)
        LED_Contrl(red + 1, on != 0 ? 1 : 0);
}

void SetLedOff(int led_index)
{
    if (int red = red_of(led_index); red >= 0) {
        LED_Contrl(red, 0);
        LED_Contrl(red + 1, 0);
    }
}

void CustomBlfLedProc(int entry, int shown_page)
{
    // Both pages share the LEDs, so a code for a hidden key must not reach them.
    if (entry < 0 || entry >= EXT_KEY_ENTRIES || entry / EXT_KEYS != shown_page)
        return;
    const int code = ExtBoard.led_status[entry];
    // -1 means no code has come; the LEDs stay as they are.
    if (code < 0 || code > 10)
        return;
    const int key = entry % EXT_KEYS;
    const CustomCode &c = kCustom[code];
    if (c.stop)
        StopKeyLedFlash(key);
    SetLedOff(key);
    if (c.flash > 0)
        ReqKeyLedFlash(key, c.colour, c.flash);
    else if (c.colour == kRed)
        LED_RED_ON_OFF(key, 1);
    else if (c.colour == kGreen)
        LED_GREEN_ON_OFF(key, 1);
}

int XmlBrowserLedCtrl(int page, int key)
{
    if (page < 0 || page > 1 || key < 0 || key >= EXT_KEYS)
        return -1;
    const int entry = page * EXT_KEYS + key;
    const int c = load(xb_led_s.xb_led_color[entry]);
    const int e = load(xb_led_s.xb_led_event[entry]);
    // Without a known colour there is no event to show: flashing ends, but steady LEDs keep their
    // state.
    if (c != kGreen && c != kRed && c != kBoth) {
        StopKeyLedFlash(key);
        return -1;
    }
    switch (e) {
    case 1:
        StopKeyLedFlash(key);
        SetLedOff(key);
        if (c == kRed || c == kBoth)
            LED_RED_ON_OFF(key, 1);
        if (c == kGreen || c == kBoth)
            LED_GREEN_ON_OFF(key, 1);
        break;
    case 2:
        StopKeyLedFlash(key);
        SetLedOff(key);
        break;
    case 3:
        SetLedOff(key);
        ReqKeyLedFlash(key, c, 5);
        break;
    case 4:
        SetLedOff(key);
        ReqKeyLedFlash(key, c, 1);
        break;
    // An unknown event changes nothing yet still returns 0.
    default:
        break;
    }
    return 0;
}
