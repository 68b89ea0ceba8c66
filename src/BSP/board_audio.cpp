// PCM device, codec detection, audio paths and volume steps.
#include "BSP/board_audio.h"

#include <fcntl.h>

#include "BSP/board.h"
#include "BSP/codec.h"
#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"

int pcm_fd = -1;
// Set once init_pcm_slic has opened the device; ReOpenPCM leaves it alone.
int pcm_start_flag = 0;
snd_soc_ops_ctrl zv_snd_ops{};
snd_soc_ops_ctrl *zv_snd_ops_p = &zv_snd_ops;
std::atomic<std::uint16_t> MicVolum{8}, SpeakerVolume{8}, HandsetVolume{8}, HeadsetVolume{8},
    RingingVolume{8};
int SpeakerStatus = 0;

namespace
{

// Last valid index of the 15-entry register tables.
constexpr std::uint16_t kMaxStep = 14;
constexpr std::uint16_t kCxIdAddress = 4101;

// Fills the entry points only. The register tables stay as they are, and value() gives 0 for a
// table that is still null.
void install_cx()
{
    zv_snd_ops.init_sw_soc = restart_20709;
    zv_snd_ops.pcm_write = cx2070x_pcm_write;
    zv_snd_ops.pcm_read = cx2070x_pcm_read;
    zv_snd_ops.switch_talk_mode = cx2070x_switch_talk_mode;
    zv_snd_ops.volume_set = cx2070x_volume_set;
    zv_snd_ops.hook_status = cx2070x_gpio_hook;
}

void install_ti()
{
    zv_snd_ops.init_sw_soc = aic31xx_init;
    zv_snd_ops.pcm_write = aic31xx_pcm_write;
    zv_snd_ops.pcm_read = aic31xx_pcm_read;
    zv_snd_ops.switch_talk_mode = aic31xx_switch_talk_mode;
    zv_snd_ops.volume_set = aic31xx_volume_set;
    zv_snd_ops.hook_status = aic31xx_gpio_hook;
}

// Gives the table callable entries when there is no codec, so init_sw_soc can be called without a
// check. The hook entry stays null, and GetHookStatus then reports 0.
void install_null()
{
    zv_snd_ops.init_sw_soc = default_init;
    zv_snd_ops.pcm_write = default_pcm_write;
    zv_snd_ops.pcm_read = default_pcm_read;
    zv_snd_ops.switch_talk_mode = default_switch_talk_mode;
    zv_snd_ops.volume_set = default_volume_set;
    zv_snd_ops.hook_status = nullptr;
}

void set_flags(int on)
{
    zv_snd_ops.detect_status = on;
    zv_snd_ops.hook_in_snd_soc = on;
}

// The step a path uses, at most 14 (a larger stored value is kept as 14).
std::uint16_t clamped(std::atomic<std::uint16_t> &step)
{
    std::uint16_t v = step.load(std::memory_order_relaxed);
    // BoardSetWorkingVolumes stores bytes unchecked, so a step can be as high as 255. Limiting it
    // here, before any lookup, keeps the index inside the tables: 200 becomes 14.
    if (v > kMaxStep) {
        v = kMaxStep;
        step.store(v, std::memory_order_relaxed);
    }
    return v;
}

// The step must already be 0 to 14; callers pass a result of clamped() or stepped(), or a literal
// 0.
std::uint16_t value(const std::uint16_t *table, std::uint16_t step)
{
    return table ? table[step] : 0;
}

// The entry is null while the table is cleared, before init_pcm_slic and after the test reset; the
// request is then dropped.
void talk(int mode)
{
    if (zv_snd_ops.switch_talk_mode)
        zv_snd_ops.switch_talk_mode(mode);
}

void volume(int mode, std::uint16_t spk, std::uint16_t mic)
{
    if (zv_snd_ops.volume_set)
        zv_snd_ops.volume_set(mode, spk, mic);
}

std::uint16_t stepped(std::atomic<std::uint16_t> &step, int delta)
{
    // The sum is a signed int, so step 0 with delta -1 gives -1 and is held at 0 instead of
    // wrapping to 65535. At the top, 14 + 1 stays 14.
    int v = clamped(step) + delta;
    v = v < 0 ? 0 : (v > kMaxStep ? kMaxStep : v);
    step.store(static_cast<std::uint16_t>(v), std::memory_order_relaxed);
    return static_cast<std::uint16_t>(v);
}

// Loudspeaker volume of the current path: hands-free or ringing.
void speaker_step(int delta, const char *log)
{
    std::atomic<std::uint16_t> *step =
        SpeakerStatus == 1 ? &SpeakerVolume : (SpeakerStatus == 2 ? &RingingVolume : nullptr);
    if (step == nullptr)
        return; // handset or headset: the loudspeaker is not in use
    std::uint16_t v = stepped(*step, delta);
    // Mode 1 sets the speaker alone, so the microphone argument is only a filler.
    volume(1, value(zv_snd_ops.hw_spk_value_table, v), 0);
    zv_printf(log, v);
}

void mic_step(int delta, const char *log)
{
    std::uint16_t v = stepped(MicVolum, delta);
    volume(2, 0, value(zv_snd_ops.hw_mic_value_table, v));
    zv_printf(log, v);
}

} // namespace

// ---- device and codec --------------------------------------------------------

int init_pcm_slic()
{
    pcm_fd = host::dev_open("/dev/pcm0", O_RDWR);
    // Clearing first drops the entries of an earlier back-end, including its register tables.
    zv_snd_ops = snd_soc_ops_ctrl{};
    zv_snd_ops_p = &zv_snd_ops;
    if (pcm_fd < 0) {
        install_null();
        default_init();
        set_flags(0);
        zv_printf("\nNO  snd soc detected !\n");
        zv_printf("Open /dev/pcm0 failed!\n");
        return -1;
    }
    pcm_start_flag = 1;
    zv_printf("###### Set Kernel Device Type %x ######\n", static_cast<unsigned>(DeviceType));
    // The driver gets a copy to read and overwrite, so its answer can be logged without changing
    // DeviceType.
    std::uint32_t type = DeviceType;
    host::dev_ioctl(pcm_fd, host::PCM_DEVICE_TYPE, &type);
    zv_printf("###### Get Kernel Device Type %x ######\n", type);
    // With the device open, soc_detect installs one of the three back-ends, so init_sw_soc is set
    // for the next call. The result is not passed on: 0 here means the device opened, not that a
    // codec was found.
    soc_detect();
    zv_snd_ops.init_sw_soc();
    return 0;
}

// Probes the cx2070x first and the aic31xx second, and installs the table of the first that
// answers. With the device closed it returns -1 and leaves the table unchanged.
int soc_detect()
{
    aic31xx_clear_page();
    if (pcm_fd < 0)
        return -1;
    int id = cx2070x_reg_read(kCxIdAddress);
    if (id == 7 || id == 9) {
        install_cx();
        set_flags(1);
        zv_printf("\nCX2070%d soc detected !\n", id);
        return 0;
    }
    std::uint8_t v = 0;
    aic31xx_read(aic31xx, 5, &v);
    // v starts at 0, so a read that leaves it untouched counts as no chip, and so does 255.
    if (v != 0 && v != 255) {
        install_ti();
        set_flags(1);
        zv_printf("\naic31xx soc detected !\n");
        return 0;
    }
    install_null();
    set_flags(0);
    zv_printf("\nNO  snd soc detected !\n");
    return -1;
}

// Keeps the back-end found earlier: the codec is initialised again but not detected again. That
// step runs even when the open failed, so the caller must check the returned descriptor.
int ReOpenPCM()
{
    if (pcm_fd >= 0)
        host::dev_close(pcm_fd);
    pcm_fd = host::dev_open("/dev/pcm0", O_RDWR);
    zv_printf(pcm_fd >= 0 ? "############# ReOpen PCM OK !!!\n" : "############# ReOpen PCM fail !!!\n");
    if (zv_snd_ops.init_sw_soc)
        zv_snd_ops.init_sw_soc();
    return pcm_fd;
}

int restart_pcm_only()
{
    int ret = pcm_fd >= 0 ? host::dev_ioctl_value(pcm_fd, host::PCM_RESTART_PCM, 0) : -1;
    zv_printf("######restart pcm only, ret %d\n", ret);
    return ret;
}

// Returns the raw register value, also for an unknown chip.
int GetCodecVersion()
{
    int v = cx2070x_reg_read(kCxIdAddress);
    if (v == 9)
        zv_printf("######### Codec is 20709\n");
    else if (v == 7)
        zv_printf("######### Codec is 20707\n");
    else
        zv_printf("######### Unkonow Codec !!!!!!\n");
    return v;
}

int BSPReadPCM(short *ptr)
{
    return zv_snd_ops.pcm_read ? zv_snd_ops.pcm_read(ptr) : -1;
}
int BSPWritePCM(short *ptr)
{
    return zv_snd_ops.pcm_write ? zv_snd_ops.pcm_write(ptr) : -1;
}

// ---- paths -------------------------------------------------------------------

void BSPOpenHandset()
{
    SpeakerStatus = 0;
    std::uint16_t hs = clamped(HandsetVolume), mic = clamped(MicVolum);
    talk(1);
    zv_printf("BSP: OpenHandset HandsetVolume :%d, MicVolum %d\n", hs, mic);
    // Each path has its own speaker table, so the same step can mean another register value on
    // another path. Mode 3 writes speaker and microphone together.
    volume(3, value(zv_snd_ops.hw_hand_spk_value_table, hs), value(zv_snd_ops.hw_mic_value_table, mic));
    SetSpeakerGreenLed(0);
}

void BSPOpenSpeaker()
{
    SpeakerStatus = 1;
    std::uint16_t spk = clamped(SpeakerVolume), mic = clamped(MicVolum);
    talk(3);
    volume(3, value(zv_snd_ops.hw_spk_value_table, spk), value(zv_snd_ops.hw_mic_spk_value_table, mic));
    zv_printf("BSP: OpenSpeaker SpkVolume %d MicVolum %d\n", spk, mic);
    SetSpeakerGreenLed(1);
}

void BSPOpenRingSpeaker()
{
    // Uses the same talk mode as hands-free; status 2 is what makes speaker_step change
    // RingingVolume instead of SpeakerVolume.
    SpeakerStatus = 2;
    std::uint16_t ring = clamped(RingingVolume), mic = clamped(MicVolum);
    talk(3);
    volume(3, value(zv_snd_ops.hw_spk_value_table, ring), value(zv_snd_ops.hw_mic_value_table, mic));
}

void BSPOpenHeadset()
{
    SpeakerStatus = 0;
    std::uint16_t hs = clamped(HeadsetVolume), mic = clamped(MicVolum);
    talk(0);
    volume(3, value(zv_snd_ops.hw_head_spk_value_table, hs), value(zv_snd_ops.hw_mic_headset_table, mic));
    SetHeadSetLed(1);
    SetSpeakerGreenLed(0);
}

// Only the LED request changes; the audio path stays where it was until another one is opened.
void BSPCloseHeadset()
{
    SetHeadSetLed(0);
}

void BSPOpenGroupListening()
{
    // Status 1 lets the speaker volume keys work here. No volume is written, so the values set
    // before remain until a key is pressed.
    SpeakerStatus = 1;
    talk(4);
    SetSpeakerGreenLed(1);
}

void BSPMuteAll()
{
    SpeakerStatus = 0;
    // Writes the step 0 values but leaves the stored steps alone, so opening the handset, headset
    // or a speaker path brings the old volume back.
    volume(3, value(zv_snd_ops.hw_spk_value_table, 0), value(zv_snd_ops.hw_mic_value_table, 0));
    SetHeadSetLed(0);
    SetSpeakerGreenLed(0);
}

int UseHandFree()
{
    // Gives 2 while ringing through the speaker, so non-zero does not always mean hands-free.
    return SpeakerStatus;
}

// ---- volumes -----------------------------------------------------------------

void HandsetVolumeUp()
{
    // The new step reaches the codec by opening the path again, which also switches to the handset
    // if another path was active. The headset functions work the same way.
    stepped(HandsetVolume, 1);
    BSPOpenHandset();
}

void HandsetVolumeDown()
{
    stepped(HandsetVolume, -1);
    BSPOpenHandset();
}

void HeadsetVolumeUp()
{
    stepped(HeadsetVolume, 1);
    BSPOpenHeadset();
}

void HeadsetVolumeDown()
{
    stepped(HeadsetVolume, -1);
    BSPOpenHeadset();
}

void SpeakerVolumeUp()
{
    speaker_step(1, "BSP: Speaker Volum Up to %d\n");
}
void SpeakerVolumeDown()
{
    speaker_step(-1, "BSP: Speaker Volum Down to %d\n");
}
void MicVolumeUp()
{
    mic_step(1, "BSP: Micophone Volum Up to %d\n");
}
void MicVolumeDown()
{
    mic_step(-1, "BSP: Micophone Volum Down to %d\n");
}

// The listed gains map to step 8 + gain, so -6 gives 2 and 6 gives 14; others, 0 included, give 8.
// Only the step is stored: the codec gets it at the next path opening or microphone step that
// writes it.
int CodecSetRxGain(int, int RxGain)
{
    std::uint16_t step;
    switch (RxGain) {
    case -6:
        step = 2;
        break;
    case -4:
        step = 4;
        break;
    case -2:
        step = 6;
        break;
    case 2:
        step = 10;
        break;
    case 4:
        step = 12;
        break;
    case 6:
        step = 14;
        break;
    default:
        step = 8;
        break;
    }
    MicVolum.store(step, std::memory_order_relaxed);
    return 0;
}

int CodecSetTxGain(int, int)
{
    return 0;
}
int CodecGetTxGain(int)
{
    return 4;
}

// Only stores the steps; the codec is not written and MicVolum is not touched. Values above 14 are
// cut down when a path next uses them.
void BoardSetWorkingVolumes(std::uint8_t speaker, std::uint8_t handset, std::uint8_t headset,
                            std::uint8_t ringing)
{
    SpeakerVolume.store(speaker, std::memory_order_relaxed);
    HandsetVolume.store(handset, std::memory_order_relaxed);
    HeadsetVolume.store(headset, std::memory_order_relaxed);
    RingingVolume.store(ringing, std::memory_order_relaxed);
}

// ---- sample rate and loop-backs ------------------------------------------------

void SetCodec_16KHz()
{
    // Changes the shared rate only; no codec or driver call is made here.
    CodecSamples = 16000;
    zv_printf("BSP: SetCodec 16KHz\n");
}

void SetCodec_8KHz()
{
    CodecSamples = 8000;
    zv_printf("BSP: SetCodec 8KHz\n");
}

void BSPHeadsetLoopBack()
{
    BSPUnLoopBack();
    // Opening the headset sends mode 0 and its volumes first; mode 5 must follow, or the opening
    // would replace the loop-back mode.
    BSPOpenHeadset();
    talk(5);
    SetAllLedStatus(153);
    zv_printf("###### HeadSet LoopBack ######\n");
}

void BSPUnLoopBack() {}
void BSPSpeakerLoopBack() {}
void BSPHandsetLoopBack() {}

void BoardAudioResetForTest()
{
    if (pcm_fd >= 0)
        host::dev_close(pcm_fd);
    pcm_fd = -1;
    pcm_start_flag = 0;
    // With the table empty, BSPReadPCM and BSPWritePCM return -1 until init_pcm_slic runs again.
    zv_snd_ops = snd_soc_ops_ctrl{};
    for (auto *v : {&MicVolum, &SpeakerVolume, &HandsetVolume, &HeadsetVolume, &RingingVolume})
        v->store(8, std::memory_order_relaxed);
    SpeakerStatus = 0;
    CodecSamples = 8000;
    cx2070x_hook_polls = 0;
    aic31xx_hook_polls = 0;
    aic31xx_clear_page();
}
