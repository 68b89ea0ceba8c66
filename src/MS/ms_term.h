// Media terminations: the network end of each call leg (an RTP port per
// line, the peer, codec, interval, direction and SRTP state) and its link
// to a DSP channel. Everything runs with the global lock held.
#pragma once

#include <cstdint>

#include "MS/ms_dsp.h"
#include "Global/records/ms_records.h"
#include "RTOS/midware/lstLib.h"
#include "RTOS/oss/vos/hook_slots.h"
#include "srtp/srtp_glue.h"

inline constexpr int MS_MAX_CHN = 4;
inline constexpr int MS_MAX_LINE = 32;
inline constexpr int MS_RTP_HEAD = 12;
inline constexpr int MS_MAX_PAYLOAD = 500;
inline constexpr int MS_QUEUE_CAP = 100;

// Function bits.
enum : int {
    MS_FUNC_VOICE = 0x1,
    MS_FUNC_TONE = 0x4,
    MS_FUNC_CONF = 0x8,
    MS_FUNC_2833 = 0x80,
};

struct MSConfAttrStruct {
    int Group; // 65535: none
    int RollPlay;
};

// One playable sound: a ring file, a digit tone or a voice prompt.
struct ToneInfoStruct {
    uint16_t ToneId;
    uint16_t ToneLoadInfo; // 1 loaded
    uint16_t TondFd;
    uint16_t Packets; // playback steps
    uint32_t FileLen; // data bytes
    unsigned char *ToneCache;
    uint16_t CodecType; // 0 PCMU, 4 G.723, 18 G.729
};
static_assert(sizeof(void *) != 4 || sizeof(ToneInfoStruct) == 20, "the board's layout");

// A play request: sound ids (ended by 0 or an id above 100 other than
// 0xFFFF, which stands for id 0), direction 0 local or 1 network, a limit in
// ms and a count of repetitions (0xFFFF: none and endless).
struct PLAYTONE {
    uint32_t tid;
    uint16_t Cookie;
    uint16_t Transaction;
    uint16_t audioId[18];
    uint16_t Direct;
    uint16_t SendCodecType;
    uint16_t playTime;
    uint16_t times;
};
static_assert(sizeof(PLAYTONE) == 52);
struct PLAYTONEACK {
    int32_t Result; // 0 ok, 1 refused
    uint16_t Cookie;
    uint16_t Transaction;
};

struct PlayInfoStruct {
    uint16_t CombineNo;
    uint16_t PlayingTimes;
    uint32_t PlayingTime;  // ms
    uint16_t PlayingGuage; // 102 sending to the network, 136 finished
};
struct CombineStruct {
    NODE node;
    ToneInfoStruct *ToneInfoPtr;
    uint32_t PlayingOffset;
    uint16_t PlayingTimes;
    uint32_t PlayingTime;
    uint16_t PlayingPos;
};
struct MSToneNodeStruct;
struct MSToneAttrStruct {
    uint16_t PlayFlag; // 0 idle, 2 playing, 1 finished
    uint16_t Direct;   // 0 local speaker, 1 network
    PLAYTONE PlayReq;
    PlayInfoStruct PlayInfo;
    LIST CombineList;
    CombineStruct Combine[18];
    MSToneNodeStruct *ToneNodePtr;
    uint16_t SendCodecType;
};

struct MSDTMFAttrStruct {
    uint32_t Tid;
    uint32_t TimeStamp;
    int SendStatus;
    int times;
    int CurPos;
    int TotalLen;
    uint8_t sdn[40];
    uint16_t Duration;
    uint16_t CurSendDigit;
    uint16_t CurRecCounts;
    uint16_t CurSeqNum;
    uint16_t CurDigit;
    uint16_t CurState;
    uint16_t LastDuration;
    uint16_t NeedReportDtmf2Call;
};
static_assert(sizeof(MSDTMFAttrStruct) == 80);

// A received datagram waiting for the scan; Data holds the 8 bytes in
// front of the payload, then the payload.
struct NetInUdpNodeStruct {
    NODE node;
    char *Data;
    uint16_t Len;
};

struct MSTermStruct {
    NODE node;
    MSTermStruct *Self;
    uint32_t Tid;
    int TermIndex;
    int State; // 0 built, 2 handed out, 3 peer changed, 5 connected
    int Function;
    int SaveFunction;
    int DomainFlag;
    int Cookie;
    int aid;
    uint16_t PhyChn;
    uint16_t DspChn;
    uint32_t LocalIP;
    uint32_t RemoteIP;
    uint32_t StunIP;
    uint16_t LocalPort;
    uint16_t RemotePort;
    uint16_t StunPort;
    int UdpPos;
    int HasAddPortFlag;
    uint16_t is_srtp;
    srtp_profile_t profile;
    srtp_t srtp_sender;
    srtp_t srtp_rcvr;
    uint8_t *key_sender; // 30 bytes, then two zero bytes
    uint8_t *key_rcvr;
    LIST Context;
    int HasRecFlag;
    int RecFlashTimes;
    uint16_t CodecType;
    uint16_t PacketInterval;
    uint16_t AudioType;
    uint16_t Direct;
    uint16_t SeqNum;
    uint32_t LocalSSRC;
    LIST NetInUdpList;
    LIST JittInIdleList;
    LIST JittInBusyList;
    LIST JittOutIdleList;
    LIST JittOutBusyList;
    JitterNodeStruct *JittInBufPtr;
    JitterNodeStruct *JittOutBufPtr;
    uint16_t RevSeqNum;
    long dwRecPackets;
    long dwSendPackets;
    // links and attributes of the other media parts
    DspChnST *DspPhyChnAttrPtr;
    DspChnST *DspLogicChnAttrPtr;
    MSConfAttrStruct MSConfAttr;
    MSToneAttrStruct MSToneAttr;
    uint16_t Count10ms; // conference sending
    MSDTMFAttrStruct MSDTMFAttr;
    uint16_t AudioAttr[4]; // call control's request, kept
    // what the SRTP contexts were made from: a context is made again only
    // when one of these changed
    uint8_t srtp_sender_made[SRTP_MASTER_LEN];
    uint8_t srtp_rcvr_made[SRTP_MASTER_LEN];
    srtp_profile_t srtp_profile_made;
    uint32_t srtp_ssrc_made;
    // last voice timestamp and its samples: timestamps never run backwards
    uint32_t LastVoiceTs;
    uint16_t LastVoiceSamples;
    uint8_t key_buf[2][64];
};

extern MSTermStruct MSTermBuf[MS_MAX_CHN * MS_MAX_LINE];
extern MSTermStruct *ChnPort2TermTable[MS_MAX_CHN * MS_MAX_LINE];
extern MSTermStruct *MSTerm[MS_MAX_CHN * MS_MAX_LINE];
extern LIST MSTermIdleList[MS_MAX_CHN];
extern uint16_t HookStartUdpPort[MS_MAX_CHN];
extern uint16_t HookEndUdpPort[MS_MAX_CHN];
extern MEDIA_INFO DefaultMedia;
extern uint16_t MSTermObjPtr_SeqNum;

// What the terminations call of the other media parts and of other
// subsystems; filled by their owners, null entries are skipped (the stated
// fallback is used).
// clang-format off
#define MS_HOOKS_SLOTS(X) \
    /* the media pipeline: received RTP of a bound termination, one encoder call */ \
    /* (fallback: plain engine encoding, no detection) */ \
    X(MSDspChnUdpCallBack, int(MSTermStruct *TermPtr, char *UdpPayload, int Len)) \
    X(MSDspReqCode, int(unsigned DspChn, unsigned CodecType, int16_t *src, unsigned char *dst)) \
    X(MSDspReqT38Packet, int(unsigned DspChn, int16_t *src, unsigned char *dst)) \
    /* telephone events: 0 when the datagram was an event / a packet was sent */ \
    X(RFC2833RecCallBack, int(MSTermStruct *TermPtr, char *UdpPayload, int Len, unsigned Chn)) \
    X(MSSend2833CallBack, int(MSTermStruct *TermPtr)) \
    /* tones and conference */ \
    X(CfgSetCallProgressTone, void(Tone_Generator_Config_Data_Struct *DataPtr)) \
    X(MSToneLibInit, int()) \
    X(MSConfLibInit, int()) \
    X(MSConfTermObjInit, void(MSTermStruct *TermPtr)) \
    X(MSConfRecUdpCallBack, int(MSTermStruct *TermPtr, char *UdpPayload, int Len)) \
    /* SIP stack, user agent, network services */ \
    X(vsip_build_random_number, uint32_t()) \
    X(EncryptRtpPro, void(char *packet, int length, unsigned Chn)) \
    X(ZVStunClient, void(char *server, int testNum, int verbose, char *nic1, char *nic2, char *nic3, unsigned srcPort, short *MapPort)) \
    X(StunDetectInetIP, uint32_t()) /* dwStunDetectInetIP after a test */
HOOK_TABLE(MSHooks, MS_HOOKS_SLOTS);
// clang-format on
extern MSHooks gMSHooks;

// Start-up.
int MSTermLibInit();
int IniNode(unsigned PhyChn, unsigned TermIndex, unsigned Port, MSTermStruct *TermPtr);
int InitTermUdp(MSTermStruct *TermPtr, uint32_t LocalIP, unsigned Port);
int IniTermJittList(MSTermStruct *TermPtr);
void MSDTMFTermObjInit(MSTermStruct *TermPtr);

// Verbs of call control and the SIP user agent.
MSTermStruct *MSTid2TermObj(uint32_t Tid);
void MSAddTermCallBack(const MSAddTermStruct *AddReqPtr, MSAddTermAckStruct *AddAckPtr);
MSTermStruct *RFC2833Chn2TermObj(unsigned Chn_2833);
uint32_t MSTermIdGet(unsigned Chn, unsigned Line);
void MSModifyTermCallBack(const MSModifyTermStruct *ModifyReqPtr, MSModifyTermAckStruct *ModifyAckPtr);
int MSTermGetLocalMediaInfo(uint32_t TermId, MEDIA_INFO *MInfoPtr, int PhoneAid);
int MSTermSetLocalMediaInfo(uint32_t TermId, const MEDIA_INFO *MInfoPtr);
int MSTermSetDefaultMedia(uint32_t TermId);
int MSCreateNewSrtpKey(uint32_t TermId);
int MSTermReqConnectDsp(unsigned Chn, uint32_t TermId, const MEDIA_INFO *MediaInfo);
int MSTermReqDisConnectDsp(uint32_t TermId);

// Scan entry points.
void MSTermProUdp_10ms();
void MSTermProNetInList(MSTermStruct *TermPtr);
int MSRecUdpPro(MSTermStruct *TermPtr, char *UdpPayload, int Len);
int MSTermSendPCM(MSTermStruct *TermPtr);
int MSTermSendT38(MSTermStruct *TermPtr);
int MSTermSendTone2Net(MSTermStruct *TermPtr);

// Receive hook of the UDP service (event 32).
int MSRecUdpCallBack(char *UdpPayload, int PTLen, uint32_t LocalIP, uint16_t LocalPort, uint32_t RemoteIP,
                     uint16_t RemotePort);

// RTP headers.
void MSRtpEncode(MSTermStruct *MSTermPtr, unsigned char *BufPtr, unsigned CodecType);
void MSRtpEncode_Trace(unsigned char *BufPtr, unsigned CodecType);
int GetRtpCodecType(const unsigned char *BufPtr);
int JudgeRtpSeq(MSTermStruct *MSTermPtr, const unsigned char *BufPtr, int len, unsigned Chn);

// SRTP.
int SRTPLibIni();
int MSSRtpCreate(MSTermStruct *MSTermPtr);
int MSSRtpEncode(MSTermStruct *MSTermPtr, unsigned char *BufPtr, unsigned CodecType, int len);
int MSRfc2833SRtpEncode(MSTermStruct *MSTermObjPtr, unsigned char *BufPtr, int len);
int MSSRtpDecode(MSTermStruct *MSTermPtr, unsigned char *BufPtr, int len);

// STUN mapping of the media ports.
void MSTermKeepStunTraversal();
extern char MSDefaultStunServer[64];

// Tests: frees every queued packet and SRTP context and forgets the built
// terminations.
void MSTermResetForTest();
