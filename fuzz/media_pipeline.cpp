// Fuzzes the receive path end to end: the UDP service's RTP hook, the
// scan's drain, the sequence check, SRTP, telephone events and the decode
// into the playout queue (the stand-in engine's G.711), on a plain and an
// SRTP termination bound to channel 0 in turn. The first byte picks the
// termination, its codec and its audio type.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_signal.h"
#include "MS/ms_term.h"
#include "Media/engine_double.h"

namespace
{

constexpr uint32_t kPeer = 0x7F000001;
constexpr uint16_t kBase = 5004;
const uint8_t kKey[31] = "0123456789abcdef0123456789abcd";
const uint16_t kCodecs[] = {0, 8, 2, 3, 4, 9, 15, 18};

void Connect(unsigned line, int srtp)
{
    uint32_t tid = MSTermIdGet(0, line);
    MEDIA_INFO m{};
    m.wMediaIP = kPeer;
    m.MediaPort = 6000;
    m.Interval = 2;
    m.is_srtp = srtp != 0;
    m.profile = srtp;
    std::memcpy(m.key_rcvr, kKey, 30);
    MSTermStruct *t = MSTid2TermObj(tid);
    std::memcpy(t->key_sender, kKey, 30);
    MSTermReqConnectDsp(0, tid, &m);
}

bool Setup()
{
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
    p.phyChnNums = 1;
    p.lineNums = 4;
    BuildProfileSetForTest(p);
    AccountInfo[0].LocalRtpPort = kBase;
    EngineDoubleInstall();
    SRTPLibIni();
    MSTermLibInit(); // no UDP service: sends fail quietly
    gMSHooks.MSDspChnUdpCallBack = MSDspChnUdpCallBack;
    gMSHooks.RFC2833RecCallBack = RFC2833RecCallBack;
    gMSEventHooks.MSDspReqPlayDTMFTone = MSDspReqPlayDTMFTone;
    Connect(1, 1);
    Connect(0, 0);
    MSDspSetSendRev(0);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Setup();
    (void)ready;
    if (size == 0 || size > 2048)
        return 0;
    unsigned line = data[0] & 1;
    MSTermStruct *t = MSTerm[line];
    // Bind the picked termination (a new connect keeps its SRTP contexts).
    MEDIA_INFO m{};
    m.wMediaIP = kPeer;
    m.MediaPort = 6000;
    m.Interval = static_cast<uint16_t>((data[0] >> 1) & 7);
    m.CodecType = kCodecs[(data[0] >> 4) & 7];
    m.AudioType = (data[0] >> 7) ? 1 : 0;
    m.is_srtp = t->is_srtp;
    m.profile = t->profile;
    std::memcpy(m.key_rcvr, kKey, 30);
    MSTermReqConnectDsp(0, t->Tid, &m);
    std::vector<char> buf(24 + size);
    std::memcpy(buf.data() + 24, data + 1, size - 1);
    MSRecUdpCallBack(buf.data() + 24, static_cast<int>(size - 1), kPeer, t->LocalPort, kPeer, 6000);
    MSTermProUdp_10ms();
    // Playout consumes what was decoded; the pools never run out.
    PhyDspChnT *p = GetPhyDspChnObj(0);
    while (NODE *n = MSlstGet(&p->DSPOutBusyList))
        MSlstAdd(&p->DSPOutIdleList, n);
    return 0;
}
