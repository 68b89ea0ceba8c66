// The line ("L2") unit's own data: the scan's per-channel record and the line
// state machine's per-channel call data.
#pragma once

#include "Global/records/l2_types.h"

// Scan record of one channel: hook debounce, key hold, pulse detector.
struct ZIfChnST {
    WORD16 Chn;
    WORD16 HookLastLineState;
    WORD16 HookStableLineState;
    WORD16 CNT;
    WORD16 CurKeyState;
    WORD16 CurKeyValue;
    WORD16 FlashCnt;
    WORD16 Key_interval_cnt;
    WORD16 Digit_cnt;
    WORD16 HookFlashMax10Ms;
    WORD16 HookFlashMin10Ms;
    WORD16 ScanHookOrDN;
    WORD16 DniState;
    WORD16 DniOnAcc;
    WORD16 DniOffAcc;
    WORD16 DniPulse;
    WORD16 FirstDT;
};

// Line states.
enum : WORD16 {
    L2_IDLE = 128,
    L2_OFFHOOK,
    L2_SPK_OFFHOOK,
    L2_RING,
    L2_ONHOOK,
    L2_IVR_CFG,
    L2_ONHOOK_DIAL,
    L2_PHONE_TEST,
};

struct LineCallDataST {
    PHY_INFO PhyInfo;
    WORD16 CallState;
    WORD16 RingState;
    WORD16 tid_Ring;
    WORD16 RingId;
    WORD16 RingC_No;
    WORD16 InitiateFlag;
    DTMFInfoStruct DTMFInfo;
    DTMFInfoStruct LcmDTMFInfo;
    int32_t ForwardFlag;
    int32_t TranFlag;
    int32_t HeadsetFlag;
    WORD16 tid_DTMF;
    WORD16 tid_FSK;
    WORD16 tid_Ring_Rel;
    WORD16 First_DTMF;
    WORD16 tid_WaitRel;
    WORD16 tid_WaitCid;
    WORD16 tid_DssDTMF;
    WORD16 tid_Hotline;
    WORD16 CidPhase;
    WORD16 TestWhat;
};

struct ChnCallDataST {
    WORD16 Chn;
    WORD16 CurActiveLine;
    LineCallDataST LineData[1];
    RedialInfoStruct RedialInfo;
    CallReturnStruct CallReturn;
    int32_t CurAid;
    int32_t LcmAid;
    int32_t DssDTMFIndex;
    WORD32 RingTermId;
    WORD16 DTMFLine;
};
