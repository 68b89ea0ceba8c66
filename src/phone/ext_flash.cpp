// The 300 ms flashing step of ringing, held, BLF and voice-mail keys, and the
// LEDs of DND, forward, record and hold keys.
#include <cstring>

#include "BSP/board.h"
#include "PSTN/exp_link.h"
#include "phone/ext_board.h"
#include "phone/ext_screen.h"

namespace
{

// Advances all blinking by one step per call. FlashExtensionRing reads the line and BLF states of
// the shown page, switches its LEDs and icons, blinks the dots of the other page and runs voice
// mail at half the pace. Phases live in ExtBoard, so each call flips what the last one left, and
// the back buffer is copied out once at the end if anything was drawn. The LED handlers below it
// work apart from that step: they set DND, forward, record and hold keys of the current page from
// their flags.
const DssKeyAttrStruct &key_attr(int page, int key)
{
    return ExpM_Cfg.ExpKeyAttr[page & 1][key % EXT_KEYS];
}

void brush(uint8_t r, uint8_t g, uint8_t b)
{
    gui_set_brush_color(back_hdc, gui_rgb_to_pixel(back_hdc, r, g, b));
}

void icon_at(const GUI_POINT &c, int bmp, int size)
{
    const GUI_BITMAP &b = ExtBoard.PhotoRes[bmp].res;
    if (b.bits != nullptr)
        gui_fill_box_with_bitmap(back_hdc, c.x - size / 2, c.y - size / 2, size, size, &b);
}

void disc_icon(int k, int bmp)
{
    brush(200, 200, 200);
    // Radius and colour match the disc of the full redraw; a different value would make the disc
    // change with each blink.
    gui_fill_circle(back_hdc, ExtBoard.Center[k].x, ExtBoard.Center[k].y, 39);
    icon_at(ExtBoard.Center[k], bmp, 36);
}

void erase_dot(int k, int radius)
{
    // The same checkerboard rule as grey_cell in the page drawing; both must agree with the cell
    // bitmaps.
    if (((k + 1) & 2) != 0)
        brush(230, 230, 230);
    else
        brush(250, 250, 250);
    gui_fill_circle(back_hdc, ExtBoard.BlfCenter[k].x, ExtBoard.BlfCenter[k].y, radius);
}

// One blink of an other-page dot: the dot shows while the phase flag is 1.
void blink_dot(int k, int m, int bmp)
{
    // Starting from 0, the first step wipes and sets 1, the second draws the dot and sets 0, so a
    // new dot appears one step late.
    if (ExtBoard.ring_blf_flag[m] == 1) {
        icon_at(ExtBoard.BlfCenter[k], bmp, 16);
        ExtBoard.ring_blf_flag[m] = 0;
    } else {
        erase_dot(k, 10);
        ExtBoard.ring_blf_flag[m] = 1;
    }
}

// Paints one phase: dark lights green and shows the coloured picture, light puts it out. The light
// phase is also the resting look, so it serves to end the blinking.
void voice_mail_phase(int p, bool dark)
{
    const int other = 1 - p;
    for (int k = 0; k < EXT_KEYS; ++k) {
        if (ExtBoard.voiceMail[p * EXT_KEYS + k]) {
            LED_GREEN_ON_OFF(k, dark ? 1 : 0);
            disc_icon(k, dark ? BMP_VOICE_MAIL : BMP_VOICE_MAIL_WHITE);
        }
        if (ExtBoard.voiceMail[other * EXT_KEYS + k]) {
            if (dark)
                icon_at(ExtBoard.BlfCenter[k], BMP_GREEN16, 16);
            else
                erase_dot(k, 9);
        }
    }
}

template <class Fn> void for_shown_keys(int type, Fn fn)
{
    // Goes by CurPage, not by a page argument, and calls fn for every matching key, since one type
    // may sit on several keys.
    const int p = ExtBoard.CurPage & 1;
    for (int k = 0; k < EXT_KEYS; ++k)
        if (key_attr(p, k).DssType == type)
            fn(k, key_attr(p, k));
}

} // namespace

void FlashExtensionRing(GUI_HWND, int page)
{
    if (test_mode.load() != 0 || reboot_flag.load() != 0 || back_hdc == GUI_HDC_INVALID || page < 0 ||
        page > 1)
        return;
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    // The screen is copied out only when this tick drew on it: an idle
    // screen costs no copy each tick.
    bool drew = false;
    for (int k = 0; k < EXT_KEYS; ++k) {
        const int e = page * EXT_KEYS + k;
        const int s = ExtBoard.line_status[e];
        if (s == 2) {
            // With ring_icon 0 this step puts red out and shows BMP_RING1; the next lights red
            // with BMP_RING2. At 300 ms a step the cycle takes 600 ms.
            const bool second = ExtBoard.ring_icon[e] == 1;
            LED_RED_ON_OFF(k, second ? 1 : 0);
            ExtBoard.ring_icon[e] = second ? 0 : 1;
            RedrawAutoLineText(back_hdc, page, e);
            disc_icon(k, second ? BMP_RING2 : BMP_RING1);
            drew = true;
        } else if (s == 3) {
            // A held call blinks its green LED while its icon stays; just the account text is
            // drawn again.
            const bool on = ExtBoard.ring_icon[e] == 1;
            LED_GREEN_ON_OFF(k, on ? 1 : 0);
            ExtBoard.ring_icon[e] = on ? 0 : 1;
            RedrawAutoLineText(back_hdc, page, e);
            drew = true;
        } else if (s == 1) {
            LED_GREEN_ON_OFF(k, 1);
        }
        // In other modes the LEDs belong to the custom codes, so the red one is not touched. LED
        // changes need no screen copy, hence drew stays as it is.
        if (ExtBoard.BlfLedMode == 0 && ExtBoard.blf_status[e] == 1) {
            const bool on = ExtBoard.ring_blf_flag[e] == 1;
            LED_RED_ON_OFF(k, on ? 1 : 0);
            ExtBoard.ring_blf_flag[e] = on ? 0 : 1;
        }
    }
    const int other = 1 - page;
    for (int k = 0; k < EXT_KEYS; ++k) {
        const int m = other * EXT_KEYS + k;
        if (ExtBoard.blf_status[m] == 1) {
            blink_dot(k, m, BMP_RED16);
            drew = true;
        }
        if (ExtBoard.line_status[m] == 3 || ExtBoard.line_status[m] == 2) {
            blink_dot(k, m, ExtBoard.line_status[m] == 3 ? BMP_GREEN16 : BMP_RED16);
            drew = true;
        }
    }
    if (ExtBoard.voiceMailFlag > 0) {
        // Acts on every second step, about 600 ms apart. Flag 1 asks for the dark phase and
        // becomes 2, which asks for the light one and becomes 1 again.
        if (++ExtBoard.voiceMailCnt >= 2) {
            ExtBoard.voiceMailCnt = 0;
            const bool dark = ExtBoard.voiceMailFlag == 1;
            voice_mail_phase(page, dark);
            ExtBoard.voiceMailFlag = dark ? 2 : 1;
            drew = true;
        }
    } else if (ExtBoard.voiceMailFlag == -1) {
        // -1 is a one-time request to stop: the light look is drawn once, then 0 keeps later steps
        // from drawing.
        voice_mail_phase(page, false);
        ExtBoard.voiceMailFlag = 0;
        drew = true;
    }
    if (drew)
        ShowBack(nullptr);
}

void DNDLedHandler()
{
    for_shown_keys(DSS_DND, [](int k, const DssKeyAttrStruct &) {
        if (ExtBoard.DNDFlag == 1) {
            LED_RED_ON_OFF(k, 0);
            LED_GREEN_ON_OFF(k, 1);
        } else {
            SetLedOff(k);
        }
    });
}

void ForwardLedHandler()
{
    for_shown_keys(DSS_Forward, [](int k, const DssKeyAttrStruct &key) {
        // One byte longer than the source and zeroed, so the copy ends in a null even when the
        // number fills its whole field.
        char number[sizeof forward_status.number + 1] = {};
        std::memcpy(number, forward_status.number, sizeof forward_status.number);
        // With several forward keys, just those whose Value is the active target light up.
        if (forward_status.ForwardFlag == 1 && std::strcmp(number, key.Value) == 0)
            LED_GREEN_ON_OFF(k, 1);
        else
            SetLedOff(k);
    });
}

void RecordLedHandler()
{
    for_shown_keys(DSS_Record, [](int k, const DssKeyAttrStruct &) {
        if (ExtBoard.RecordFlag != 0) {
            // Clears both LEDs first so no steady colour mixes with the flash, here green with a
            // phase of 300 ms.
            SetLedOff(k);
            ReqKeyLedFlash(k, 1, 3);
        } else {
            // The flash is stopped before the LEDs go out; in the other order it could light them
            // again.
            StopKeyLedFlash(k);
            SetLedOff(k);
        }
    });
}

void HoldLedHandler()
{
    for_shown_keys(DSS_Hold, [](int k, const DssKeyAttrStruct &) {
        if (ExtBoard.HoldFlag != 0)
            LED_RED_ON_OFF(k, 1);
        else
            SetLedOff(k);
    });
}
