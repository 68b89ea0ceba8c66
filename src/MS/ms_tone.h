// The device's audible signals: the call-progress tone records handed to
// the engine, the tone detector set-ups, the library of prerecorded sounds
// (ring files, their digit tones and voice prompts) and the engine that
// plays them, from the 10 ms scan, to the local speaker or the network.
// Everything runs with the global lock held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MS/ms_term.h"
#include "Media/tone/media_tone.h"
#include "RTOS/midware/lstLib.h"

inline constexpr int MS_TONE_IDS = 100;
inline constexpr int MS_TONE_PLAYERS = 20;
inline constexpr int MS_RING_FIRST_ID = 90; // rings 1..8 are ids 90..97
inline constexpr int MS_RING_FILES = 8;

struct MSToneNodeStruct {
    NODE node;
    MSTermStruct *TermPtr;
};

extern ToneInfoStruct MSToneInfo[MS_TONE_IDS];
extern int MaxLoadedRingIndex;
extern int ReportCallId_RingIndex;
extern unsigned char *ToneDataPtr;
extern int TotalToneNums;
extern int MSToneInitStatus;
extern LIST MSToneIdleList;
extern LIST MSTonePlayList;

// Generated tones: nine records (dial, ring-back, busy, reorder,
// confirmation, call waiting, ring cadence, two fixed ones).
void CfgSetCallProgressTone(Tone_Generator_Config_Data_Struct *DataPtr);
// Up to two disconnect tones into DataPtr[0..1]; the count.
int CfgSetDetectDisTone(Tone_Generator_Config_Data_Struct *DataPtr);
void CfgSetDetectDTAS(Tone_Generator_Config_Data_Struct *DataPtr);

// The library.
int MSToneLibInit();
int GetRingToneInfo(unsigned ToneId);
// The describing half of GetRingToneInfo, on the bytes read from the file.
int RingToneFromFile(unsigned ToneId, const unsigned char *File, size_t Got);
const unsigned char *MSRingBuffer(unsigned RingId);
// The prompts of a prompt store; their count, or -1 for an invalid store.
int GetToneSubFileInfo(unsigned char *Store);
void MSUpdateRingToneInfo(unsigned RingId);
int MSGetMaxLoadedRingIndex();
int MSToneTimeLen(unsigned ToneIndex);

// Playback.
void MSPlayToneCallBack(const PLAYTONE *ReqPtr, PLAYTONEACK *AckPtr);
int StartToneTermObj(MSTermStruct *MSTermPtr);
int ResetToneTermObj(MSTermStruct *MSTermPtr);
void MSStopToneCallBack(const PLAYTONE *ReqPtr, PLAYTONEACK *AckPtr);
int MSReqPlayCfgTone(uint32_t tid, const uint16_t *ToneIdPtr);
int MSReqPlayRingTone(uint32_t tid, const uint16_t *ToneIdPtr);
int MSReqStopCfgTone(uint32_t tid);
int MSReqStopRingTone(uint32_t tid);
int MSReqStopCfgTone2Net(unsigned Chn);
void TermPlayTone(MSTermStruct *MSTermPtr);
void MSScanPlayTone();

// Tests: the library as before its start (rings, prompts, players).
void MSToneResetForTest();
