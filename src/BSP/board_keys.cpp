// Key board, LEDs, hook and backlight.
#include "BSP/board.h"

#include <fcntl.h>

#include <array>
#include <utility>

#include "BSP/board_audio.h"
#include "BSP/board_hooks.h"
#include "Cfg/CfgAccess.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"

int fd_keypad = -1;

// The flash state is atomic because another thread sets it while the scan reads it. Each value is
// read whole, but relaxed access gives no order between period, colour and count.
std::atomic<int> KeyLedNeedFlash[20], KeyColorNeedFlash[20], KeyFlashCounts[20], KeyLedInvertFlag[20];
std::atomic<int> LineLedNeedFlash[7], LineColorNeedFlash[7], LineFlashCounts[7], LineLedInvertFlag[7];
std::atomic<int> MsgLedNeedFlash{0}, MsgColorNeedFlash{0}, MsgFlashCounts{0}, Msg2LedInvertFlag{0};
int StatusFlashCounts = 0;
int StatusLedInvertFlag = 0;
int LineLedStatus[7] = {};
std::uint16_t InBoot = 0;
int recv_call_flags = 0;

namespace
{

constexpr auto kRelaxed = std::memory_order_relaxed;
// Longest flash period: 50 steps of 100 ms, or 5 seconds per phase.
constexpr int kMaxPeriod = 50;

int s_led_calls = 0; // 10 ms calls since the last 100 ms step

// Raw key board state (row bit, column bit) to key code; the last four are
// key combinations.
constexpr std::array<std::pair<std::uint16_t, int>, 26> kKeyCodes{{
    {0x41, 0x50},  {0x42, 0x51},  {0x44, 0x52},  {0x48, 0x53},  {0x50, 0x54},  {0x60, 0x55},  {0x81, 0x56},
    {0x82, 0x57},  {0x84, 0x58},  {0x88, 0x59},  {0x90, 0x25},  {0xA0, 0x26},  {0x101, 0x30}, {0x102, 0x2F},
    {0x104, 0x2E}, {0x108, 0x2D}, {0x110, 0x2C}, {0x201, 0x2B}, {0x202, 0x2A}, {0x204, 0x29}, {0x208, 0x28},
    {0x210, 0x27}, {0x389, 0x65}, {0x38B, 0x67}, {0x38D, 0x66}, {0x399, 0x64},
}};

// Red LED command value of each key position (green is red + 1), and the
// position of each key index.
constexpr int kRedValue[20] = {2, 30, 32, 0, 34, 38, 36, 10, 28, 26, 4, 6, 8, 12, 14, 16, 18, 20, 22, 24};
constexpr int kIdxTrans[20] = {0, 10, 1, 11, 2, 12, 3, 13, 4, 14, 5, 15, 6, 16, 7, 17, 8, 18, 9, 19};

// Red command value of a key index (a second-page index is the same key), -1 for none.
int red_value(int led_index)
{
    if (led_index >= 20 && led_index < 40)
        led_index -= 20;
    if (led_index < 0 || led_index >= 20)
        return -1;
    return kRedValue[kIdxTrans[led_index]];
}

// A period of 0 means not flashing, so a request of 0 or less becomes 1, the fastest rate.
int clamp_period(int counts_100ms)
{
    if (counts_100ms <= 0)
        return 1;
    return counts_100ms > kMaxPeriod ? kMaxPeriod : counts_100ms;
}

// The phase flag is not reset, so a restarted LED goes on from the phase in which it was stopped.
void flash_start(std::atomic<int> &period, std::atomic<int> &color, std::atomic<int> &counts, int c, int n)
{
    int p = clamp_period(n);
    period.store(p, kRelaxed);
    color.store(c, kRelaxed);
    counts.store(p, kRelaxed); // the first change comes at the next step
}

// Only ends the timing. The LED keeps its last state, so a caller that wants it dark or steady
// must set it as well.
void flash_stop(std::atomic<int> &period, std::atomic<int> &color, std::atomic<int> &counts)
{
    period.store(0, kRelaxed);
    color.store(0, kRelaxed);
    counts.store(0, kRelaxed);
}

// One 100 ms step of a flashing LED: true when its phase changes, with
// *on telling which phase it enters.
bool flash_step(int period, std::atomic<int> &counts, std::atomic<int> &invert, bool *on)
{
    // With period 3 the count runs 1, 2 and changes the phase on the third step, so each phase
    // lasts 300 ms. After flash_start the count equals the period, and the first step already
    // passes the limit.
    int c = counts.load(kRelaxed) + 1;
    if (c < period) {
        counts.store(c, kRelaxed);
        return false;
    }
    counts.store(0, kRelaxed);
    *on = invert.load(kRelaxed) != 0;
    // The flag holds 1 during the off phase, so finding 1 means the LED now goes on. From 0, the
    // first change switches it off.
    invert.store(*on ? 0 : 1, kRelaxed);
    return true;
}

void key_leds_step()
{
    for (int i = 0; i < 20; ++i) {
        int period = KeyLedNeedFlash[i].load(kRelaxed);
        bool on = false;
        if (period == 0 || !flash_step(period, KeyFlashCounts[i], KeyLedInvertFlag[i], &on))
            continue;
        // The off phase clears both colours, so the on phase needs to switch on only the ones
        // asked for.
        if (!on) {
            BoardSetLedOff(i);
            continue;
        }
        int color = KeyColorNeedFlash[i].load(kRelaxed);
        if (color == 1 || color == 3)
            BoardLedGreenOnOff(i, 1);
        if (color == 2 || color == 3)
            BoardLedRedOnOff(i, 1);
    }
}

// Returns whether a ringing line asks the status LED to flash.
bool line_leds_step()
{
    bool status_request = false;
    for (int i = 0; i < 7; ++i) {
        int period = LineLedNeedFlash[i].load(kRelaxed);
        if (period == 0)
            continue;
        int color = LineColorNeedFlash[i].load(kRelaxed);
        // Tested before flash_step, so the request holds on each step while the line rings and not
        // only when the phase changes. A ringing line is recognised by the fastest period together
        // with red. The default BoardIsLineKey returns 0, so without its hook there is no request.
        if (BoardIsLineKey(static_cast<unsigned>(i)) && period == 1 && color == 2 &&
            CfgGetStatusLed_Ringing())
            status_request = true;
        bool on = false;
        if (!flash_step(period, LineFlashCounts[i], LineLedInvertFlag[i], &on))
            continue;
        if (!on) {
            SetLineLedStatus(i, 0);
            continue;
        }
        if (color == 1 || color == 3)
            SetLineLedStatus(i, 97);
        if (color == 2 || color == 3)
            SetLineLedStatus(i, 129);
    }
    return status_request;
}

void status_led_step(bool request)
{
    // Ringing wins over missed calls: the flag flips on each step for ringing and on every third
    // step, 300 ms, for missed calls. With neither, count and flag stay as they are.
    int period = request ? 1 : (CfgGetStatusLed_MissCall() && BoardHaveMissCalls() ? 3 : 0);
    if (period == 0) {
        (void)CfgGetStatusLed_Power(); // no LED follows the power state in this build
        return;
    }
    if (++StatusFlashCounts >= period) {
        StatusFlashCounts = 0;
        StatusLedInvertFlag = StatusLedInvertFlag ? 0 : 1;
    }
}

// The message LED changes one step later than the others.
void msg_led_step()
{
    int period = MsgLedNeedFlash.load(kRelaxed);
    int c = MsgFlashCounts.load(kRelaxed) + 1;
    // The test is <= where flash_step uses <, so period 3 changes on every fourth step, 400 ms. A
    // fresh request still changes at the next step, because its count starts at the period.
    if (c <= period) {
        MsgFlashCounts.store(c, kRelaxed);
        return;
    }
    MsgFlashCounts.store(0, kRelaxed);
    // When not flashing, the count goes back to 0 on each step and the phase flag is left alone.
    if (period == 0)
        return;
    bool on = Msg2LedInvertFlag.load(kRelaxed) != 0;
    Msg2LedInvertFlag.store(on ? 0 : 1, kRelaxed);
    if (!on) {
        SetMSGLedStatus(0);
        return;
    }
    int color = MsgColorNeedFlash.load(kRelaxed);
    if (color == 1 || color == 3)
        SetMSGLedStatus(97);
    if (color == 2 || color == 3)
        SetMSGLedStatus(129);
}

// The device is opened for this one request and closed again, so no descriptor is kept. If it
// cannot be opened, the request is dropped silently.
void backlight(unsigned long request)
{
    int fd = host::dev_open("/dev/zv_lcd", O_RDWR | O_SYNC);
    if (fd < 0)
        return;
    host::dev_ioctl_value(fd, request, 0);
    host::dev_close(fd);
}

} // namespace

// ---- keys ------------------------------------------------------------------

int init_keypad()
{
    int fd = host::dev_open("/dev/expand", O_RDWR);
    if (fd < 0) {
        zv_printf("Can't open KEYPAD device.\n");
        return -1;
    }
    // Stored only after a successful open, so a failure leaves the earlier descriptor value in
    // place.
    fd_keypad = fd;
    keypad_power_on();
    return 0;
}

unsigned ReadKeyPadValue()
{
    // 0 is not in the key table, so if the call leaves the value untouched, GetKeyState reports
    // 0xFFFF.
    std::uint32_t value = 0;
    host::dev_ioctl(fd_keypad, host::EXPAND_READ_KEYS, &value);
    return value;
}

int GetKeyState()
{
    return return_key_vlaue(ReadKeyPadValue());
}

int return_key_vlaue(unsigned value)
{
    // Only the low 16 bits count, and they must match an entry exactly: 0x41 gives 0x50, while a
    // combination missing from the table gives 0xFFFF, not one of its keys.
    const auto v = static_cast<std::uint16_t>(value);
    for (const auto &[raw, code] : kKeyCodes)
        if (raw == v)
            return code;
    return 0xFFFF;
}

void ExpSleepIn()
{
    host::dev_ioctl_value(fd_keypad, host::EXPAND_SLEEP, 0);
}
void ExpSleepOut()
{
    host::dev_ioctl_value(fd_keypad, host::EXPAND_WAKE, 0);
}
void keypad_power_on() {}

// ---- LEDs ------------------------------------------------------------------

void LED_Contrl(int led_cmd_value, int on_off)
{
    // Bit 31 carries the on state and the low 16 bits the LED command: value 30 switched on is
    // 0x8000001E, switched off 0x1E. Only on_off equal to 1 means on; other non-zero values switch
    // off.
    unsigned long arg =
        (on_off == 1 ? 0x80000000ul : 0ul) | (static_cast<unsigned long>(led_cmd_value) & 0xFFFFul);
    host::dev_ioctl_value(fd_keypad, host::EXPAND_LED, arg);
}

// Red is not switched off here, so an LED already lit red has both colours on afterwards.
// LED_ALL_RED leaves green alone in the same way.
void LED_ALL_GREEN()
{
    for (int red : kRedValue)
        LED_Contrl(red + 1, 1);
}

void LED_ALL_RED()
{
    for (int red : kRedValue)
        LED_Contrl(red, 1);
}

void LED_ALL_OFF()
{
    // Each colour has its own command, so darkness takes two passes over the table.
    for (int red : kRedValue)
        LED_Contrl(red, 0);
    for (int red : kRedValue)
        LED_Contrl(red + 1, 0);
}

void ReqKeyLedFlash(int key, int color, int counts_100ms)
{
    // The index is checked because it goes straight into the 20-entry arrays; other keys are
    // ignored. The line functions do the same with 7.
    if (key >= 0 && key < 20)
        flash_start(KeyLedNeedFlash[key], KeyColorNeedFlash[key], KeyFlashCounts[key], color, counts_100ms);
}

void ReqLineLedFlash(int line, int color, int counts_100ms)
{
    if (line >= 0 && line < 7)
        flash_start(LineLedNeedFlash[line], LineColorNeedFlash[line], LineFlashCounts[line], color,
                    counts_100ms);
}

void ReqMsgLedFlash(int color, int counts_100ms)
{
    flash_start(MsgLedNeedFlash, MsgColorNeedFlash, MsgFlashCounts, color, counts_100ms);
}

void StopKeyLedFlash(int key)
{
    if (key >= 0 && key < 20)
        flash_stop(KeyLedNeedFlash[key], KeyColorNeedFlash[key], KeyFlashCounts[key]);
}

void StopLineLedFlash(int line)
{
    if (line >= 0 && line < 7)
        flash_stop(LineLedNeedFlash[line], LineColorNeedFlash[line], LineFlashCounts[line]);
}

void StopMsgLedFlash()
{
    flash_stop(MsgLedNeedFlash, MsgColorNeedFlash, MsgFlashCounts);
}

void SetMSGLedStatus(int flag)
{
    // The listed flags are accepted without touching an LED; other values are logged by their low
    // 16 bits. msg_led_step sends only 0, 97 and 129, so flashing does not fill the log.
    switch (flag) {
    case 0:
    case 96:
    case 97:
    case 128:
    case 129:
    case 153:
        return;
    default:
        zv_printf("Set MSG Led Status: error flag 0x%x\n",
                  static_cast<unsigned>(static_cast<std::uint16_t>(flag)));
    }
}

// The channel number is ignored: one shared flag, ChnLedMustOn, stands for all channels.
void SetChnLedOn(int)
{
    ChnLedMustOn = 1;
    SetLedStatus(1);
}

void SetChnLedOff(int)
{
    ChnLedMustOn = 0;
    SetLedStatus(0);
}

void RestoreAllLineLedStatus()
{
    // The second limit keeps the index inside LineLedStatus when LineNums is larger than 7.
    for (int line = 0; line < LineNums && line < 7; ++line)
        SetLineLedStatus(line, LineLedStatus[line]);
}

void LedPro10ms()
{
    // Nine calls out of ten only count; the tenth does a 100 ms step. The periods therefore hold
    // only if the caller keeps to 10 ms.
    if (++s_led_calls < 10)
        return;
    s_led_calls = 0;
    key_leds_step();
    // The lines must go first, as their result decides whether the status LED follows ringing.
    status_led_step(line_leds_step());
    msg_led_step();
}

// ---- hook --------------------------------------------------------------------

int GetHookStatus(int)
{
    // Both conditions are needed: the table is zeroed at start, and the back-end without a codec
    // has no hook function.
    if (zv_snd_ops.hook_in_snd_soc == 0 || zv_snd_ops.hook_status == nullptr)
        return 0;
    // Only the low byte is passed on, so a negative result such as -1 would arrive as 255.
    return zv_snd_ops.hook_status() & 0xFF;
}

int GetLineHookStatus(int Chn)
{
    return GetHookStatus(Chn);
}
int GetLinePulseStatus(int Chn)
{
    return GetHookStatus(Chn);
}

// ---- backlight ---------------------------------------------------------------

void lcd_open_backlight()
{
    backlight(host::LCD_BACKLIGHT_ON);
}
void lcd_close_backlight()
{
    backlight(host::LCD_BACKLIGHT_OFF);
}

// ---- the stand-in key LEDs ---------------------------------------------------

void BoardLedRedOnOff(int led_index, int on)
{
    if (gBoardHooks.LED_RED_ON_OFF) {
        gBoardHooks.LED_RED_ON_OFF(led_index, on);
        return;
    }
    // LED_Contrl takes only 1 as on, so other non-zero values are turned into 1 first. An index
    // outside 0 to 39 gives -1 and sends nothing.
    if (int red = red_value(led_index); red >= 0)
        LED_Contrl(red, on != 0 ? 1 : 0);
}

void BoardLedGreenOnOff(int led_index, int on)
{
    if (gBoardHooks.LED_GREEN_ON_OFF) {
        gBoardHooks.LED_GREEN_ON_OFF(led_index, on);
        return;
    }
    if (int red = red_value(led_index); red >= 0)
        LED_Contrl(red + 1, on != 0 ? 1 : 0);
}

// Clears both colours, since the caller need not know which one was lit.
void BoardSetLedOff(int led_index)
{
    if (gBoardHooks.SetLedOff) {
        gBoardHooks.SetLedOff(led_index);
        return;
    }
    if (int red = red_value(led_index); red >= 0) {
        LED_Contrl(red, 0);
        LED_Contrl(red + 1, 0);
    }
}

// ---- functions that do nothing in this build ---------------------------------

void LED_Flash(int) {}
void SetLed(int) {}
void HardSetChnLedOn(int) {}
void HardSetChnLedOff(int) {}
void InvertChnLed(int) {}
void InvertLed() {}
void ReqLedRinging(int) {}
void ReqLedStopRing(int) {}
void SetLedStatus(int) {}
// line_leds_step and RestoreAllLineLedStatus end here, so line flashing keeps its counts and
// phases but lights nothing.
void SetLineLedStatus(int, int) {}
void SetAllLedStatus(int) {}
// The audio paths call this and SetHeadSetLed when they switch, without any effect on the board.
void SetSpeakerGreenLed(int) {}
void SetHeadSetLed(int) {}
void SetMuteLight(int) {}
void lcd_icon_control(int) {}
void jct_flash_fast() {}
void SetGPIODir(int) {}
void WriteGPIOData(int) {}
int ReadGPIOData(int)
{
    return 0;
}
void OpenICache() {}
void DisableICache() {}
void ScanResetKey() {}
void ConfigGPIO() {}
void WDTimerStart() {}
void ClearWatchDog() {}
void ReleaseWatchDog() {}
void StartTimer() {}
void StopTimer() {}
void Dead() {}
void INIT_HARD() {}
void ResetFXS(int) {}
void FXSRing(int) {}
void FXSStopRing(int) {}
void FXSActive(int) {}
void FXSCIDActive(int) {}
void RingCtrl(int) {}
void CtrlPolority(int, int) {}
void BSPRestoreCurrent(int) {}
void BSPDisconnectCurrent(int) {}
void slic_play_tone(int) {}
void slic_stop_tone(int) {}
void FXSImpedanceSet(int, int) {}
void FXSOnhookVoltageSet(int, int) {}
void LifeLineOutCallBack(int) {}
void RestCodec() {}
void SetCodecReset() {}
void SelectCodec() {}
void ReInitCodecChipset() {}

void BoardKeysResetForTest()
{
    // Closed before the descriptor is set to -1, as its value would otherwise be lost and the
    // device stay open.
    if (fd_keypad >= 0)
        host::dev_close(fd_keypad);
    fd_keypad = -1;
    s_led_calls = 0;
    // The arrays decay to pointers in this list, so the loop clears the real tables and not
    // copies; the inner loop must supply the length itself.
    for (auto *table : {KeyLedNeedFlash, KeyColorNeedFlash, KeyFlashCounts, KeyLedInvertFlag})
        for (int i = 0; i < 20; ++i)
            table[i].store(0, kRelaxed);
    for (auto *table : {LineLedNeedFlash, LineColorNeedFlash, LineFlashCounts, LineLedInvertFlag})
        for (int i = 0; i < 7; ++i)
            table[i].store(0, kRelaxed);
    for (auto *v : {&MsgLedNeedFlash, &MsgColorNeedFlash, &MsgFlashCounts, &Msg2LedInvertFlag})
        v->store(0, kRelaxed);
    StatusFlashCounts = 0;
    StatusLedInvertFlag = 0;
    ChnLedMustOn = 0;
}
