// Key LEDs: the key-to-LED tables, custom BLF codes and the phone's LED events.
#include <atomic>

#include "PSTN/exp_link.h"
#include "screen_fixture.h"

namespace
{

using Lines = std::vector<std::string>;

// Checks which LED lines and flash requests come out of a key index, a custom BLF code or a phone
// LED event. Steady light shows up in the lines returned by Leds, flashing in KeyLedNeedFlash and
// KeyColorNeedFlash. Leds also drains those lines, so a comparison covers what happened since the
// last call. An entry number is page * 20 + key.
TEST_F(ScreenBoard, KeyIndicesDriveTheirRedAndGreenLeds)
{
    LED_RED_ON_OFF(0, 1);
    LED_GREEN_ON_OFF(1, 1);
    LED_RED_ON_OFF(27, 1); // second page: the LEDs of key 7
    SetLedOff(4);
    // Indices run from 0 to 39 over two pages; 40 and -1 must switch nothing, so the list below
    // has no line for them.
    LED_RED_ON_OFF(40, 1);
    LED_GREEN_ON_OFF(-1, 1);
    EXPECT_EQ(Leds(), (Lines{"0x80000002 on", "0x80000005 on", "0x8000000c on", "0x20 off", "0x21 off"}));
    // The two tables are inverses of each other, so a change in one needs the matching change in
    // the other.
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(IdxTrans2[IdxTrans[k]], k);
}

// The expected outcome for one led_status code: steady LEDs in leds, or a flash with its phase and
// colour.
struct CustomCase {
    int code;
    Lines leds;      // after the key's two LEDs went off
    int flash_phase; // 0 none
    int flash_colour;
};

TEST_F(ScreenBoard, CustomBlfCodesLightOrFlashTheKeyOnlyOnItsShownPage)
{
    // Entry 25 is key 5 of page 2: position 12, red 8, green 9.
    const CustomCase cases[] = {
        {0, {}, 0, 0},
        {1, {"0x80000008 on"}, 0, 0},
        {2, {"0x80000009 on"}, 0, 0},
        {3, {}, 10, 2},
        {4, {}, 5, 2},
        {5, {}, 2, 2},
        {6, {}, 1, 2},
        {7, {}, 10, 1},
        {8, {}, 5, 1},
        {9, {}, 2, 1},
        {10, {}, 1, 1},
    };
    for (const CustomCase &c : cases) {
        ExtBoard.led_status[25] = c.code;
        // Phase 7 is asked for by none of the codes, so a flash left over from here would be
        // recognised.
        ReqKeyLedFlash(5, 3, 7); // an older flash
        CustomBlfLedProc(25, 0); // page 1 shown: nothing
        EXPECT_TRUE(Leds().empty()) << c.code;
        CustomBlfLedProc(25, 1);
        Lines want{"0x8 off", "0x9 off"};
        want.insert(want.end(), c.leds.begin(), c.leds.end());
        EXPECT_EQ(Leds(), want) << c.code;
        // Codes 0 to 2 must end the older flash, and the others replace it: code 4 turns the 7
        // into 5.
        EXPECT_EQ(KeyLedNeedFlash[5].load(), c.flash_phase ? c.flash_phase : (c.code <= 2 ? 0 : 7)) << c.code;
        if (c.flash_phase) {
            EXPECT_EQ(KeyColorNeedFlash[5].load(), c.flash_colour) << c.code;
        }
    }
    // An unknown code leaves the key alone; not even the two off lines appear.
    ExtBoard.led_status[25] = 11;
    CustomBlfLedProc(25, 1);
    EXPECT_TRUE(Leds().empty());
}

void led_event(int entry, int colour, int event)
{
    // The colour is stored before the event, so code that sees the new event also finds its
    // colour.
    std::atomic_ref<int32_t>(xb_led_s.xb_led_color[entry]).store(colour);
    std::atomic_ref<int32_t>(xb_led_s.xb_led_event[entry]).store(event);
}

TEST_F(ScreenBoard, PhoneLedEventsSwitchOrFlashTheKey)
{
    xb_led_s = xb_led_status{};
    // A running flash is needed first, or the phase 0 expected below would prove nothing.
    ReqKeyLedFlash(3, 1, 4);
    led_event(23, 4, 1); // no such colour: the flash stops, nothing else
    EXPECT_EQ(XmlBrowserLedCtrl(1, 3), -1);
    EXPECT_EQ(KeyLedNeedFlash[3].load(), 0);
    EXPECT_TRUE(Leds().empty());

    // Key 3: position 11, red 6, green 7.
    led_event(23, 3, 1);
    EXPECT_EQ(XmlBrowserLedCtrl(1, 3), 0);
    EXPECT_EQ(Leds(), (Lines{"0x6 off", "0x7 off", "0x80000006 on", "0x80000007 on"}));
    led_event(23, 2, 3);
    EXPECT_EQ(XmlBrowserLedCtrl(1, 3), 0);
    EXPECT_EQ(KeyLedNeedFlash[3].load(), 5);
    EXPECT_EQ(KeyColorNeedFlash[3].load(), 2);
    led_event(23, 1, 4);
    EXPECT_EQ(XmlBrowserLedCtrl(1, 3), 0);
    EXPECT_EQ(KeyLedNeedFlash[3].load(), 1);
    EXPECT_EQ(KeyColorNeedFlash[3].load(), 1);
    led_event(23, 1, 2);
    // Drops the lines of the two flash events, so that the next comparison holds those of event 2
    // alone.
    Leds();
    EXPECT_EQ(XmlBrowserLedCtrl(1, 3), 0);
    EXPECT_EQ(KeyLedNeedFlash[3].load(), 0);
    EXPECT_EQ(Leds(), (Lines{"0x6 off", "0x7 off"}));
    // Pages are 0 and 1, so page 2 is refused.
    EXPECT_EQ(XmlBrowserLedCtrl(2, 3), -1);
    xb_led_s = xb_led_status{};
}

} // namespace
