// Board layer, audio half: the PCM device "/dev/pcm0", the codec operations
// table that hides which chip the board carries, the audio paths, their
// volume steps and the PCM sample rate.
#pragma once

#include <atomic>
#include <cstdint>

// What a codec back-end gives the board layer.
struct snd_soc_ops_ctrl {
    int detect_status;   // 1 when a codec chip was found
    int pcm_fd;          // not used
    int hook_in_snd_soc; // 1 when the back-end reports the hook switch
    int (*init_sw_soc)();
    int (*pcm_write)(short *buff);
    int (*pcm_read)(short *buff);
    int (*switch_talk_mode)(int mode); // 0 headset, 1 handset, 3 hands-free, 4 group, 5..7 loop-backs, 8 end
    int (*volume_set)(int mode, std::uint16_t spk_value, std::uint16_t mic_value); // 1 spk, 2 mic, 3 both
    int (*hook_status)();
    int (*mute)();
    // register value per volume step 0..14 (step 0 mutes)
    const std::uint16_t *hw_mic_value_table;
    const std::uint16_t *hw_mic_headset_table;
    const std::uint16_t *hw_mic_spk_value_table;
    const std::uint16_t *hw_spk_value_table;
    const std::uint16_t *hw_hand_spk_value_table;
    const std::uint16_t *hw_head_spk_value_table;
};

extern int pcm_fd;
extern int pcm_start_flag;
extern snd_soc_ops_ctrl zv_snd_ops;
extern snd_soc_ops_ctrl *zv_snd_ops_p;

// Volume steps 0..14; the store writes the last four without the global lock.
extern std::atomic<std::uint16_t> MicVolum, SpeakerVolume, HandsetVolume, HeadsetVolume, RingingVolume;
// 0 handset or headset, 1 hands-free or group listening, 2 ringing through the speaker.
extern int SpeakerStatus;

// Device and codec.
int init_pcm_slic();
int soc_detect();
int ReOpenPCM();
int restart_pcm_only();
int GetCodecVersion();
int BSPReadPCM(short *ptr);
int BSPWritePCM(short *ptr);

// Paths.
void BSPOpenHandset();
void BSPOpenSpeaker();
void BSPOpenRingSpeaker();
void BSPOpenHeadset();
void BSPCloseHeadset();
void BSPOpenGroupListening();
void BSPMuteAll();
int UseHandFree();

// Volumes.
void HandsetVolumeUp();
void HandsetVolumeDown();
void HeadsetVolumeUp();
void HeadsetVolumeDown();
void SpeakerVolumeUp();
void SpeakerVolumeDown();
void MicVolumeUp();
void MicVolumeDown();
int CodecSetRxGain(int Chn, int RxGain);
int CodecSetTxGain(int Chn, int TxGain);
int CodecGetTxGain(int Chn);
// The store's copy of the configured volumes (after every load and save).
void BoardSetWorkingVolumes(std::uint8_t speaker, std::uint8_t handset, std::uint8_t headset,
                            std::uint8_t ringing);

// Sample rate (CodecSamples, build profile).
void SetCodec_16KHz();
void SetCodec_8KHz();

// Loop-back tests of the line process's hardware test.
void BSPHeadsetLoopBack();
void BSPUnLoopBack();
void BSPSpeakerLoopBack();
void BSPHandsetLoopBack();

// Tests: the device closed, the table cleared, volumes as at start.
void BoardAudioResetForTest();
