// Fuzzes the media receive path with arbitrary datagrams: the UDP
// service's RTP hook on a connected plain and a connected SRTP termination,
// then the scan's drain of the receive queue (sequence check, SRTP and the
// hand-over to the DSP channel). The first byte picks the termination and
// whether the source matches the peer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"
#include "RTOS/midware/lstLib.h"

namespace
{

constexpr uint32_t kPeer = 0x7F000001;
constexpr uint16_t kBase = 5004;
unsigned g_sum;
const uint8_t kKey[31] = "0123456789abcdef0123456789abcd";

int Taken(MSTermStruct *, char *pkt, int len)
{
    // The hand-over must stay within the datagram (the sanitizer sees a
    // read beyond it).
    unsigned sum = 0;
    for (int i = 0; i < len; ++i)
        sum += static_cast<unsigned char>(pkt[i]);
    g_sum = g_sum + sum;
    return 0;
}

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
    MSTermReqConnectDsp(0, tid, &m);
    MSTermStruct *t = MSTid2TermObj(tid);
    std::memcpy(t->key_sender, kKey, 30);
    if (srtp)
        MSSRtpCreate(t);
}

bool Setup()
{
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
    p.phyChnNums = 1;
    p.lineNums = 4;
    BuildProfileSetForTest(p);
    AccountInfo[0].LocalRtpPort = kBase;
    SRTPLibIni();
    MSTermLibInit(); // no UDP service: the terminations have no sockets
    gMSHooks.MSDspChnUdpCallBack = Taken;
    Connect(0, 0);
    Connect(1, 1);
    Connect(2, 2);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Setup();
    (void)ready;
    if (size == 0 || size > 2048)
        return 0;
    unsigned line = data[0] % 3;
    bool stranger = (data[0] & 0x80) != 0;
    // The UDP service keeps 24 bytes in front of every datagram.
    std::vector<char> buf(24 + size - 1 + 1);
    std::memcpy(buf.data() + 24, data + 1, size - 1);
    MSRecUdpCallBack(buf.data() + 24, static_cast<int>(size - 1), kPeer,
                     static_cast<uint16_t>(kBase + 2 * line), stranger ? kPeer + 1 : kPeer, 6000);
    for (int i = 0; i < 3; ++i)
        MSTermProUdp_10ms();
    return 0;
}
