// Signals of the DSP channels: the play verbs (tones, digits, the alert
// signal, prerecorded voice, FSK caller ID), the detection switches, the
// generator run by the pipeline, the verdicts of the detector and the
// encoding step with its detection.
#pragma once

#include <cstdint>

#include "Global/records/ms_records.h"
#include "Media/tone/media_tone.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/vos/hook_slots.h"

void MSDspReqPlayTone(unsigned PhyChn, unsigned ToneType);
void MSDspReqPlayTone2Net(unsigned PhyChn, unsigned ToneType);
void MSDspReqPlayVoice(unsigned PhyChn);
int MSDspReqPlayDTMFTone(unsigned Chn, unsigned key, unsigned GenSigTime);
void MSDspReqPlayDTMF2PCM(unsigned Chn, unsigned Digit, unsigned GenSigTime);
void MSDspReqPlayDTAS(unsigned Chn);
void MSDspReqPlayDTMFTone2Net(unsigned Chn, unsigned Digit, unsigned GenSigTime);
int MSDspReqShowCID(unsigned PhyChn, const PlayFskReqStruct *Req, int Type);
void MSDspReqStopTone(unsigned Chn, unsigned ToneType);

void MSDspReqDTMFDetect(unsigned PhyChn);
void MSDspReqDTMFUnDetect(unsigned Chn);
void MSDspReqCIDDetect(unsigned Chn);
void MSDspReqCIDUnDetect(unsigned PhyChn);
void MSDspReqToneDetect(unsigned PhyChn, unsigned DetectType);
void MSDspReqToneUnDetect(unsigned PhyChn);
void MSDspReqVoiceDetect(unsigned PhyChn);
void MSDspReqFaxToneDetect(unsigned PhyChn);
void MSDspReqFaxToneUnDetect(unsigned Chn);

void MSDspGenSignal(unsigned Chn);
void MSDspConfGenSignal(unsigned Chn);
void MSDspGenT38Data(unsigned Chn);
void MSDspDetectSignal(unsigned Chn, int16_t *frame);
int MSDspReqCode(unsigned DspChn, unsigned CodecType, int16_t *src, unsigned char *dst);

// A caller-ID message received on an FXO port, as the FXO line process
// gets it (message 309).
struct Detect_FSKDATA {
    uint16_t Chn;
    int32_t Type;
    int32_t Len;
    char tDateTime[8];
    char cCIDNo[30]; // not ended by a 0 when all 30 are used
    char Name[50];
};
static_assert(sizeof(Detect_FSKDATA) == 100);
// Parses the engine's caller-ID result block (256 words, one byte a word)
// of a channel; 1 when it gave a number text.
int MSDspParseFSK(unsigned Chn, const uint16_t *Words, Detect_FSKDATA *Out);

extern int DetectToneNum;
extern uint16_t FxoDTASIndex;

// Who hears the reports, and the tone parsers of the tone library.
// clang-format off
#define MS_SIGNAL_HOOKS_SLOTS(X) \
    X(LinePid, PID()) /* "FXSCallPro" */ \
    X(CallPid, PID()) /* "CallCtlPro" */ \
    X(GetLineHookStatus, int(int Chn)) \
    X(CfgSetDetectDisTone, int(Tone_Generator_Config_Data_Struct *DataPtr)) /* the count of tones */ \
    X(CfgSetDetectDTAS, void(Tone_Generator_Config_Data_Struct *DataPtr))
HOOK_TABLE(MSSignalHooks, MS_SIGNAL_HOOKS_SLOTS);
// clang-format on
extern MSSignalHooks gMSSignalHooks;
