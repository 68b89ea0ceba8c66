// TI AIC31xx back-end: raw I2C transfers through the PCM device, with the
// register page kept in aic3100 (relies on the global lock: two writers
// interleaving could write a register in the wrong page).
#include "BSP/codec.h"

#include <array>

#include "BSP/board_audio.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/board_dev.h"

std::uint32_t gDspVersion = 0;
// Holds the page that select_page believes is selected; every access by register number goes
// through it.
aic3xxx aic3100{};
aic3xxx *aic31xx = &aic3100;
// Counts calls of aic31xx_gpio_hook and goes back to 0 after each self-check.
int aic31xx_hook_polls = 0;

namespace
{

constexpr std::uint16_t kSlave = 0x30;
constexpr std::uint16_t kRead = 1, kWrite = 2;
constexpr std::uint16_t kMicMute = 0xFFFF;
constexpr std::uint32_t kChipId = 0x3100;
constexpr int kPollsPerCheck = 100;
constexpr int kWait100ms = 10;

// Builds a 15-step volume table: step 0 is given, steps 1 to 14 run in a straight line. For
// table(0x74, 0x2C, -2), step 1 is 44 and step 14 is 44 - 26 = 18, or 0x12.
constexpr std::array<std::uint16_t, 15> table(std::uint16_t step0, int first, int delta)
{
    std::array<std::uint16_t, 15> t{};
    t[0] = step0;
    for (int i = 1; i < 15; ++i)
        t[i] = static_cast<std::uint16_t>(first + (i - 1) * delta);
    return t;
}

// Step 0 of the microphone tables is a marker, not a gain: aic31xx_volume_set turns it into a mute
// of the ADC.
constexpr auto MIC_HandsetValue_aic31xx = table(kMicMute, 0x00, 2);
constexpr auto MIC_HeadsetValue_aic31xx = table(kMicMute, 0x06, 2);
constexpr auto MIC_SPK_RegValue_aic31xx = table(kMicMute, 0x0E, 2);
constexpr auto SPK_RegValue_aic31xx = table(0x74, 0x2C, -2);
constexpr auto HANDSPK_RegValue_aic31xx = table(0x74, 0x26, -2);
constexpr auto HEADSPK_RegValue_aic31xx = table(0x74, 0x26, -2);
static_assert(SPK_RegValue_aic31xx[14] == 0x12 && MIC_SPK_RegValue_aic31xx[14] == 0x28);

// One register step: a write, or a read-modify-write that keeps `keep` and
// sets `value`. A value of kMicHandset / kMicHandsfree stands for the
// device's microphone value of that path.
struct RegOp {
    // Page * 128 + register, so 176 is register 48 of page 1.
    unsigned reg;
    int value;
    // Mask of the old bits that survive. With 0xFF the step can only add bits; with 0x3F the top
    // two are replaced by those of value.
    int keep; // -1: plain write
};
// Negative, so they cannot be confused with a register value of 0..255; run() replaces them before
// writing.
constexpr int kMicHandset = -1, kMicHandsfree = -2;
constexpr int kWriteOnly = -1;

// Written between the two waits of aic31xx_init. Registers 4, 6, 11 and 12 are compared by
// aic31xx_self_check, so a value changed here must be changed there too, or the chip is set up
// again at each check.
constexpr RegOp kInitClock[] = {{4, 7, kWriteOnly},    {5, 147, kWriteOnly},  {6, 14, kWriteOnly},
                                {7, 0, kWriteOnly},    {8, 0, kWriteOnly},    {11, 130, kWriteOnly},
                                {12, 135, kWriteOnly}, {13, 3, kWriteOnly},   {14, 0, kWriteOnly},
                                {18, 142, kWriteOnly}, {19, 134, kWriteOnly}, {20, 128, kWriteOnly}};
// Written after the second wait. The last entry prepares register 51, which aic31xx_gpio_hook
// later reads for the hook state.
constexpr RegOp kInitRest[] = {
    {27, 64, kWriteOnly},   {28, 1, kWriteOnly},    {29, 0, kWriteOnly},    {63, 212, kWriteOnly},
    {64, 0, kWriteOnly},    {159, 0xC0, 0xFF},      {160, 0x80, 0xFF},      {163, 68, kWriteOnly},
    {164, 255, kWriteOnly}, {165, 255, kWriteOnly}, {166, 255, kWriteOnly}, {168, 0x04, 0xFF},
    {169, 0x04, 0xFF},      {170, 20, kWriteOnly},  {174, 10, kWriteOnly},  {175, 0, kWriteOnly},
    {176, 84, kWriteOnly},  {177, 0x40, 0xFF},      {178, 0, kWriteOnly},   {65, 0, kWriteOnly},
    {66, 0, kWriteOnly},    {81, 128, kWriteOnly},  {82, 0, kWriteOnly},    {83, 0, kWriteOnly},
    {51, 0x08, 0xFF}};

// One talk mode with the register steps that route it, run in the order listed.
struct TalkMode {
    int mode;
    const char *log;
    std::array<RegOp, 16> ops;
    // Number of steps listed in ops. The unused rest is zero-filled, and running it would write
    // register 0, the page select, so this must match the list.
    int count;
};

// Microphone input (176, 177, 178), inputs, 29, then output routing.
constexpr TalkMode kTalkModes[] = {
    {0,
     "HEADSET mode \n",
     {{{176, 4, kWriteOnly},
       {177, 0x40, 0xFF},
       {178, 0, kWriteOnly},
       {83, 0, kWriteOnly},
       {82, 0, kWriteOnly},
       {29, 0, kWriteOnly},
       {63, 200, kWriteOnly},
       {163, 68, kWriteOnly},
       {159, 0x40, 0x3F},
       {160, 0, 0x7F}}},
     10},
    {1,
     "HANDSET mode \n",
     {{{176, kMicHandset, kWriteOnly},
       {177, 0x40, 0xFF},
       {178, 0, kWriteOnly},
       {82, 0, kWriteOnly},
       {83, 0, kWriteOnly},
       {29, 0, kWriteOnly},
       {63, 144, kWriteOnly},
       {163, 68, kWriteOnly},
       {159, 0x80, 0x3F},
       {160, 0, 0x7F}}},
     10},
    {3,
     "HANDFREE mode \n",
     {{{176, kMicHandsfree, kWriteOnly},
       {177, 0x40, 0xFF},
       {178, 0, kWriteOnly},
       {82, 0, kWriteOnly},
       {83, 8, kWriteOnly},
       {29, 0, kWriteOnly},
       {63, 144, kWriteOnly},
       {163, 68, kWriteOnly},
       {159, 0x40, 0x3F},
       {160, 0x80, 0x7F}}},
     10},
    {5,
     "LOOP_HEADSET mode \n",
     {{{176, 4, kWriteOnly},
       {177, 0x40, 0xFF},
       {178, 0, kWriteOnly},
       {82, 0, kWriteOnly},
       {83, 0, kWriteOnly},
       {29, 16, kWriteOnly},
       {63, 144, kWriteOnly},
       {163, 68, kWriteOnly},
       {164, 175, kWriteOnly},
       {165, 175, kWriteOnly},
       {166, 175, kWriteOnly},
       {159, 0xC0, 0x3F},
       {160, 0x80, 0x7F}}},
     13},
    {6,
     "LOOP_HANDSET mode \n",
     {{{176, kMicHandset, kWriteOnly},
       {177, 0x40, 0xFF},
       {178, 0, kWriteOnly},
       {82, 0, kWriteOnly},
       {83, 68, kWriteOnly},
       {29, 16, kWriteOnly},
       {63, 144, kWriteOnly},
       {163, 68, kWriteOnly},
       {159, 0xC0, 0x3F},
       {160, 0x80, 0x7F},
       {164, 159, kWriteOnly},
       {165, 159, kWriteOnly},
       {166, 159, kWriteOnly}}},
     13},
    {7,
     "LOOP_HANDFREE mode \n",
     {{{176, kMicHandsfree, kWriteOnly},
       {177, 0x40, 0xFF},
       {178, 0, kWriteOnly},
       {82, 0, kWriteOnly},
       {83, 0, kWriteOnly},
       {29, 16, kWriteOnly},
       {63, 144, kWriteOnly},
       {163, 68, kWriteOnly},
       {159, 0x40, 0x3F},
       {160, 0x80, 0x7F},
       {164, 175, kWriteOnly},
       {165, 175, kWriteOnly},
       {166, 175, kWriteOnly}}},
     13},
    {8, "UNLOOP_ALL mode \n", {{{29, 0, kWriteOnly}, {82, 0, kWriteOnly}}}, 2},
};

// The chip must have been detected and the PCM device must be open. The audio, talk mode, volume
// and self-check calls return -1 otherwise.
bool ready()
{
    return zv_snd_ops.detect_status != 0 && pcm_fd >= 0;
}

// Two-line phones pick up the handset on the other microphone input.
int mic_value(int which)
{
    bool two_line = DeviceType == DEVICE_TYPE_PHONE_2LINE_A || DeviceType == DEVICE_TYPE_PHONE_2LINE_B;
    bool handset = which == kMicHandset;
    // Two-line phones get 64 for the handset and 16 for handsfree; other types get 16 for the
    // handset and 64 for handsfree.
    return (handset == two_line) ? 64 : 16;
}

// Carries out one step. For {159, 0x40, 0x3F} and an old value of 0xD5, the kept bits are 0x15 and
// the byte written is 0x55.
void run(const RegOp &op)
{
    int value = op.value < 0 ? mic_value(op.value) : op.value;
    if (op.keep != kWriteOnly) {
        // Stays 0 when the read fails, so that only the bits of value are written.
        std::uint8_t old = 0;
        aic31xx_read(aic31xx, op.reg, &old);
        value |= old & op.keep;
    }
    aic31xx_write(aic31xx, op.reg, static_cast<std::uint8_t>(value));
}

template <std::size_t N> void run_all(const RegOp (&ops)[N])
{
    for (const RegOp &op : ops)
        run(op);
}

// The tables have static storage, so the pointers stay valid for the life of the program.
void install_tables()
{
    zv_snd_ops.hw_mic_value_table = MIC_HandsetValue_aic31xx.data();
    zv_snd_ops.hw_mic_headset_table = MIC_HeadsetValue_aic31xx.data();
    zv_snd_ops.hw_mic_spk_value_table = MIC_SPK_RegValue_aic31xx.data();
    zv_snd_ops.hw_spk_value_table = SPK_RegValue_aic31xx.data();
    zv_snd_ops.hw_hand_spk_value_table = HANDSPK_RegValue_aic31xx.data();
    zv_snd_ops.hw_head_spk_value_table = HEADSPK_RegValue_aic31xx.data();
}

// Moves one byte to or from a register of the page currently selected. *value changes only after a
// successful read, so a caller's initial value doubles as its result on failure.
void transfer(std::uint16_t flags, std::uint8_t reg, std::uint8_t *value)
{
    if (pcm_fd < 0)
        return;
    zv_i2c_msg m{kSlave, flags, 1, reg, {*value, 0, 0, 0, 0}};
    if (host::dev_ioctl(pcm_fd, host::PCM_I2C, &m) == 0 && flags == kRead)
        *value = m.data[0];
}

// Sends a page select only when the page differs from the one remembered. Going through set_reg
// rather than aic31xx_write avoids calling itself, and register 0 takes the page number.
void select_page(aic3xxx *chip, unsigned reg)
{
    auto page = static_cast<std::uint8_t>(reg / 128);
    if (page != chip->page_no) {
        chip->page_no = page;
        set_reg(0, page);
    }
}

} // namespace

// Uses reg as it stands, without choosing a page; numbers of 128 and above must go through
// aic31xx_write.
void set_reg(std::uint8_t reg, std::uint8_t value)
{
    transfer(kWrite, reg, &value);
}

void read_reg(std::uint8_t reg, std::uint8_t *value)
{
    transfer(kRead, reg, value);
}

void aic31xx_write(aic3xxx *chip, unsigned reg, std::uint8_t value)
{
    select_page(chip, reg);
    set_reg(static_cast<std::uint8_t>(reg % 128), value);
}

void aic31xx_read(aic3xxx *chip, unsigned reg, std::uint8_t *value)
{
    select_page(chip, reg);
    read_reg(static_cast<std::uint8_t>(reg % 128), value);
}

void aic31xx_clear_page()
{
    aic3100 = aic3xxx{};
}

// Resets the chip and loads both register tables with a wait before each. The volume tables are
// installed first, so they are in place even when the call ends with -1 for a closed device.
int aic31xx_init()
{
    gDspVersion = 0x90003;
    install_tables();
    // Register 1 lies in page 0, so the remembered page is 0 once this write is done.
    aic31xx_write(aic31xx, 1, 1); // software reset
    taskDelay(kWait100ms);
    run_all(kInitClock);
    taskDelay(kWait100ms);
    run_all(kInitRest);
    std::uint8_t adc = 0, dac = 0;
    aic31xx_read(aic31xx, 36, &adc);
    aic31xx_read(aic31xx, 37, &dac);
    zv_printf("\naic31xx_read Reg 36 ADC flag [%x]\n", adc);
    zv_printf("\naic31xx_read Reg 37 DAC flag [%x]\n", dac);
    if (pcm_fd < 0)
        return -1;
    // The driver gets a pointer to the id and may change it; an unchanged value is logged as
    // success.
    std::uint32_t id = kChipId;
    host::dev_ioctl(pcm_fd, host::PCM_CHIP_ID, &id);
    zv_printf(id == kChipId ? "Set Soc %x succeed\n" : "Set Soc %x fail\n", kChipId);
    return 0;
}

int aic31xx_pcm_read(short *buff)
{
    if (!ready())
        return -1;
    host::dev_ioctl(pcm_fd, host::PCM_READ, buff);
    return 80;
}

int aic31xx_pcm_write(short *buff)
{
    if (!ready())
        return -1;
    host::dev_ioctl(pcm_fd, host::PCM_WRITE, buff);
    return 80;
}

// Runs the steps of the matching entry. A mode that is not in the table, such as 2 or 4, writes
// nothing and still returns 0.
int aic31xx_switch_talk_mode(int mode)
{
    if (!ready())
        return -1;
    for (const TalkMode &t : kTalkModes) {
        if (t.mode != mode)
            continue;
        zv_printf("%s", t.log);
        for (int i = 0; i < t.count; ++i)
            run(t.ops[i]);
    }
    return 0;
}

// Mode 1 sets the speaker side, 2 the microphone and 3 both; the values are register values from
// the tables, not step numbers.
int aic31xx_volume_set(int mode, std::uint16_t spk_value, std::uint16_t mic_value)
{
    if (!ready())
        return -1;
    if (mode == 1 || mode == 3)
        for (unsigned reg : {164u, 165u, 166u})
            aic31xx_write(aic31xx, reg, static_cast<std::uint8_t>(spk_value | 0x80));
    if (mode == 2 || mode == 3) {
        // The marker has to be tested before the mask below, which would turn 0xFFFF into a gain
        // of 0x7F.
        if (mic_value == kMicMute) {
            aic31xx_write(aic31xx, 82, 128); // ADC muted
        } else {
            // Lifts a mute left by an earlier call before the new gain is set.
            aic31xx_write(aic31xx, 82, 0);
            aic31xx_write(aic31xx, 175, static_cast<std::uint8_t>(mic_value & 0x7F));
        }
    }
    return 0;
}

int aic31xx_self_check(int)
{
    if (!ready())
        return -1;
    // The values the initialisation wrote.
    constexpr std::pair<unsigned, std::uint8_t> kChecks[] = {{4, 7}, {6, 14}, {11, 130}, {12, 135}};
    for (const auto &[reg, want] : kChecks) {
        // A failed read leaves 0, which none of the wanted values equals, so it counts as a lost
        // setting.
        std::uint8_t v = 0;
        aic31xx_read(aic31xx, reg, &v);
        if (v != want)
            return -1;
    }
    return 0;
}

int aic31xx_gpio_hook()
{
    // About once a second: a chip that lost its settings is set up again.
    if (++aic31xx_hook_polls > kPollsPerCheck) {
        // Reached on the 101st call after the last check. A failure makes this call last as long
        // as both waits of aic31xx_init.
        if (aic31xx_self_check(0) != 0) {
            aic31xx_init();
            zv_printf("3100 is bad -.-! reset it\n");
        }
        aic31xx_hook_polls = 0;
    }
    if (!ready())
        return -1;
    std::uint8_t v = 0;
    aic31xx_read(aic31xx, 51, &v);
    // Bit 1 carries the hook state; a read that failed gives 0.
    return (v & 0x02) ? 1 : 0;
}

int aic31xx_mute()
{
    if (zv_snd_ops.detect_status == 0)
        return -1;
    return pcm_fd < 0 ? -1 : 0;
}

// Logs registers 0 to 254, that is page 0 and page 1 up to register 126. Page 1 stays selected and
// remembered, so the next access to page 0 switches back by itself.
int aic31xx_read_p0_p1_reg()
{
    for (unsigned reg = 0; reg < 255; ++reg) {
        std::uint8_t v = 0;
        aic31xx_read(aic31xx, reg, &v);
        zv_printf("READ REG  P%d / %d value[0x%x]\n", static_cast<int>(reg / 128),
                  static_cast<int>(reg % 128), v);
    }
    return 0;
}
