// Conexant CX2070x back-end: register requests of its kernel driver, which
// also does the routing of each talk mode.
#include "BSP/codec.h"

#include "BSP/board_audio.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"

namespace
{

// Left and right get the same value in cx2070x_volume_set.
constexpr std::uint16_t kRegSpkLeft = 0x100D, kRegSpkRight = 0x100E;
constexpr std::uint16_t kRegMicLeft = 0x1015, kRegMicRight = 0x1016;
constexpr std::uint16_t kRegCheck1 = 0xF52, kRegCheck2 = 0xF53;
constexpr std::uint8_t kCheckValue = 31;
constexpr std::uint32_t kChipId = 0x20709;
constexpr int kPollsPerCheck = 100;

// Read as signed bytes, the steps rise by one from 0xF4 (-12) through 0xFF (-1) and 0x00 to 0x01,
// with step 0 far below at 0xB6 (-74). The order is therefore right although the raw numbers wrap.
constexpr std::uint16_t MIC_HandsetValue_cx2070x[15] = {0xB6, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA,
                                                        0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01};
constexpr std::uint16_t MIC_HeadsetValue_cx2070x[15] = {0xB6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD,
                                                        0xFE, 0xFF, 0x00, 0x01, 0x02, 0x03, 0x04};
constexpr std::uint16_t MIC_SPK_RegValue_cx2070x[15] = {0xB6, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01,
                                                        0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// The lower steps are wider than the upper ones: 0xE8 to 0xEC is 4, while from 0xFA on each step
// is 1.
constexpr std::uint16_t SPK_RegValue_cx2070x[15] = {0xB6, 0xE8, 0xEC, 0xF0, 0xF2, 0xF6, 0xF8, 0xFA,
                                                    0xFB, 0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x01};
constexpr std::uint16_t HANDSPK_RegValue_cx2070x[15] = {0xB6, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
                                                        0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF};
constexpr std::uint16_t HEADSPK_RegValue_cx2070x[15] = {0xB6, 0xDE, 0xE0, 0xE2, 0xE4, 0xE6, 0xE8, 0xEA,
                                                        0xEC, 0xEE, 0xF0, 0xF2, 0xF4, 0xF6, 0xF8};

// Needed for audio, the self-check and the hook. Talk mode and volume ask only for an open device.
bool ready()
{
    return zv_snd_ops.detect_status != 0 && pcm_fd >= 0;
}

// Points the shared sound operations at this chip's tables, which are constants and outlive every
// user.
void install_tables()
{
    zv_snd_ops.hw_mic_value_table = MIC_HandsetValue_cx2070x;
    zv_snd_ops.hw_mic_headset_table = MIC_HeadsetValue_cx2070x;
    zv_snd_ops.hw_mic_spk_value_table = MIC_SPK_RegValue_cx2070x;
    zv_snd_ops.hw_spk_value_table = SPK_RegValue_cx2070x;
    zv_snd_ops.hw_hand_spk_value_table = HANDSPK_RegValue_cx2070x;
    zv_snd_ops.hw_head_spk_value_table = HEADSPK_RegValue_cx2070x;
}

} // namespace

// Counts calls of cx2070x_gpio_hook since the last self-check.
int cx2070x_hook_polls = 0;

// The -1 of a failed request lies outside the byte range, so the comparison in cx2070x_self_check
// fails as well.
int cx2070x_reg_read(std::uint16_t address)
{
    set_CX_ST r{address, 0, 0};
    if (host::dev_ioctl(pcm_fd, host::PCM_CX_READ, &r) < 0)
        return -1;
    return r.Data;
}

void cx2070x_reg_write(std::uint16_t address, std::uint8_t value)
{
    set_CX_ST r{address, value, 0};
    host::dev_ioctl(pcm_fd, host::PCM_CX_WRITE, &r);
}

// Installs the tables before looking at the device, so volume lookups work even when it returns
// -1. With an open device the result is that of the chip id request; the answer to the restart is
// only logged.
int restart_20709()
{
    install_tables();
    if (pcm_fd < 0)
        return -1;
    int ret = host::dev_ioctl_value(pcm_fd, host::PCM_RESTART_CX, 0);
    zv_printf("######restart 20709, ret %d\n", ret);
    std::uint32_t id = kChipId;
    ret = host::dev_ioctl(pcm_fd, host::PCM_CHIP_ID, &id);
    // The id is passed by pointer, so a driver that changes it makes the log report a failure.
    zv_printf(id == kChipId ? "Set Soc %x succeed\n" : "Set Soc %x fail\n", kChipId);
    return ret;
}

int cx2070x_pcm_read(short *buff)
{
    if (!ready())
        return -1;
    host::dev_ioctl(pcm_fd, host::PCM_READ, buff);
    return 80;
}

int cx2070x_pcm_write(short *buff)
{
    if (!ready())
        return -1;
    host::dev_ioctl(pcm_fd, host::PCM_WRITE, buff);
    return 80;
}

int cx2070x_switch_talk_mode(int mode)
{
    if (pcm_fd < 0)
        return -1;
    // The driver gets the mode number unchanged and does the routing, so no register list is kept
    // here.
    host::dev_ioctl_value(pcm_fd, host::PCM_CX_TALK_MODE, static_cast<unsigned long>(mode));
    return 0;
}

// Mode 1 writes the speaker pair, 2 the microphone pair and 3 both. Only the low byte is sent, and
// step 0 needs no special case because 0xB6 is written like any other value.
int cx2070x_volume_set(int mode, std::uint16_t spk_value, std::uint16_t mic_value)
{
    if (pcm_fd < 0)
        return -1;
    if (mode == 1 || mode == 3) {
        cx2070x_reg_write(kRegSpkLeft, static_cast<std::uint8_t>(spk_value));
        cx2070x_reg_write(kRegSpkRight, static_cast<std::uint8_t>(spk_value));
    }
    if (mode == 2 || mode == 3) {
        cx2070x_reg_write(kRegMicLeft, static_cast<std::uint8_t>(mic_value));
        cx2070x_reg_write(kRegMicRight, static_cast<std::uint8_t>(mic_value));
    }
    return 0;
}

int cx2070x_self_check(int)
{
    if (!ready())
        return -1;
    // Both registers must read 31; the second is not read when the first already differs.
    return cx2070x_reg_read(kRegCheck1) == kCheckValue && cx2070x_reg_read(kRegCheck2) == kCheckValue ? 0
                                                                                                      : -1;
}

int cx2070x_gpio_hook()
{
    // About once a second: a chip that lost its settings is started again.
    if (++cx2070x_hook_polls > kPollsPerCheck) {
        // First reached on the 101st call. The self-check also fails while no chip is detected, so
        // the restart is tried then too.
        if (cx2070x_self_check(0) != 0) {
            restart_20709();
            zv_printf("cx2070x is bad -.-! reset it\n");
        }
        cx2070x_hook_polls = 0;
    }
    if (!ready())
        return -1;
    // Starts at 0, which is what the caller gets if the driver stores nothing.
    int hook = 0;
    host::dev_ioctl(pcm_fd, host::PCM_CX_HOOK, &hook);
    return hook;
}
