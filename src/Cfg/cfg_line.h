// Line, gateway and ring settings: per-channel FXO dialling tables, the
// channel-to-account maps with their hunting groups, the PSTN-to-VoIP
// routing of FXO lines and the ring cadences.
#pragma once

#include <cstdint>

// Ring cadence in 10 ms units; a step whose on or off time is 0 is absent.
typedef struct RingCandenceST {
    uint16_t On_Period1;
    uint16_t Off_Period1;
    uint16_t On_Period2;
    uint16_t Off_Period2;
    uint16_t On_Period3;
    uint16_t Off_Period3;
} RingCandenceStruct;

// Run-time tables, one entry per FXO channel 1..4 of the texts.
extern uint16_t FxoDelayBeforeDial[4];
extern uint16_t FxoDtmfDigitLen[4];
extern int FxoDtmfDigitVol[4];
extern uint16_t FxoDtmfDialPause[4];
extern uint16_t FxoStageMethod[4];
extern int FxsChn2Aid[8];
extern int FxoChn2Aid[8];
extern char Pstn2VoipUserId[4][64];
extern uint16_t Pstn2VoipProfile[4];
extern uint16_t Pstn2VoipSipPort[4];
extern RingCandenceStruct RingCfg[11]; // 0: default ring, 1..10: ring cadences
extern int16_t DTMF_GEN_Gain;

// Builders.
void CfgPraseFxoCfgStr(char *str, int *table, int def, int max, int min, int size);
void CfgPraseFxoDelayBeforeDial();
void CfgPraseFxoDtmfDigitLen();
void CfgPraseFxoDtmfDigitVol();
void CfgPraseFxoDtmfDialPause();
void CfgPraseFxoStageMethod();
void CfgUpdateFxoChn2Aid();
void CfgUpdateFxsChn2Aid();
void CfgUpdatePstn2VoipInfo();
void CfgPrasePstn2VoipInfo(char *str, int size, int kind); // kind 1 user, 2 profile, 3 port
void DelSpace(char *str);
void CfgSetRingCadence();
int ParseRingCadence(const char *str, RingCandenceStruct *cadence);

// Getters; channels are 0..7.
int CfgGetFxoDelayBeforeDial(uint16_t chn);
int CfgGetFxoDtmfDigitLen(uint16_t chn);
int CfgGetFxoDtmfDigitVol(uint16_t chn);
int CfgGetFxoDtmfDialPause(uint16_t chn);
int CfgGetFxoStageMethod(uint16_t chn);
void CfgSetFxoDtmfDigitVol(uint16_t chn);
int CfgGetFxoAutoSelectIdlePort(uint16_t chn);
int CfgGetFxoSend200OkUntilPOLI(uint16_t chn);
int CfgGetFxoAnswerAfter200OK(uint16_t chn);
int CfgGetFxoNeedDetectVoice(uint16_t chn);
int CfgGetFxoVoiceDelaySecs(uint16_t chn);
int CfgGetFxoDisconnectByPOLIFlag(uint16_t chn);
int CfgGetLifeLineMode();
int CfgGetFXOCurrentDisconnect();
int CfgGetFXOCurrentDisThreshold();
int CfgGetPulseCurrent();
int CfgGetFxoRingCounts();
int CfgGetFxoRingThruFXSFlag();
int CfgGetFxoRingThruDelay();
int CfgGetFxoCidMinRxLevel(uint16_t chn);
int CfgGetHuntingGroupMode();
int CfgGetFxsChn2Aid(uint16_t chn);
int CfgGetFxoChn2Aid(uint16_t chn);
int CfgGetChn2Pid(uint16_t chn);
char *CfgGetPstn2VoipUserId(uint16_t chn);
char *CfgGetPstn2VoipSipSer(uint16_t chn);
unsigned CfgGetPstn2VoipSipPort(uint16_t chn);
int CfgGetRingCadence(unsigned id, unsigned step, unsigned on);
void ShowFxsChn2Aid();
void ShowFxoChn2Aid();
void ShowPstn2VoipInfo();

// One channel's parsed FXO dialling values (the store's ShowFxoInfo).
void ShowFxoChannel(unsigned Chn);
