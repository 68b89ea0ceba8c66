// The media terminations: SRTP protect and unprotect of a 172-byte PCMU
// packet through our glue against the raw libsrtp2 calls on the same
// packets, the receive hook's queueing rate, and one drain tick with four
// connected terminations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "MS/ms_term.h"

namespace
{

const uint8_t kKey[31] = "0123456789abcdef0123456789abcd";
constexpr uint32_t kPeer = 0x7F000001;
constexpr uint16_t kBase = 5004;

int Sink(MSTermStruct *, char *, int)
{
    return 0;
}

// The adapter profile with its four terminations connected (no sockets).
void Terms(int srtp)
{
    static bool built = [] {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
        p.phyChnNums = 1;
        p.lineNums = 4;
        BuildProfileSetForTest(p);
        AccountInfo[0].LocalRtpPort = kBase;
        SRTPLibIni();
        MSTermLibInit();
        gMSHooks.MSDspChnUdpCallBack = Sink;
        return true;
    }();
    (void)built;
    for (unsigned line = 0; line < 4; ++line) {
        MEDIA_INFO m{};
        m.wMediaIP = kPeer;
        m.MediaPort = 6000;
        m.Interval = 2;
        m.is_srtp = srtp != 0;
        m.profile = srtp;
        std::memcpy(m.key_rcvr, kKey, 30);
        uint32_t tid = MSTermIdGet(0, line);
        MSTermReqConnectDsp(0, tid, &m);
        MSTermStruct *t = MSTid2TermObj(tid);
        std::memcpy(t->key_sender, kKey, 30);
        if (srtp)
            MSSRtpCreate(t);
    }
}

void Header(unsigned char *p, uint16_t seq)
{
    std::memset(p, 0xFF, 200);
    p[0] = 0x80;
    p[1] = 0;
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    p[8] = p[9] = 0;
    p[10] = kBase >> 8;
    p[11] = kBase & 0xFF;
}

// Protect then unprotect, sender and receiver of one termination (its
// receiver takes any SSRC with the same key).
void BM_SrtpGlue(benchmark::State &state)
{
    Terms(1);
    MSTermStruct *t = MSTerm[0];
    unsigned char buf[256];
    for (auto _ : state) {
        int len = MSSRtpEncode(t, buf, 0, 172);
        len = MSSRtpDecode(t, buf, len);
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SrtpGlue)->Name("media/srtp_pcmu172_glue");

void BM_SrtpRaw(benchmark::State &state)
{
    srtp_init();
    srtp_policy_t tx{}, rx{};
    srtp_crypto_policy_set_rtp_default(&tx.rtp);
    srtp_crypto_policy_set_rtcp_default(&tx.rtcp);
    tx.ssrc.type = ssrc_specific;
    tx.ssrc.value = kBase;
    tx.key = const_cast<unsigned char *>(kKey);
    tx.window_size = 128;
    rx = tx;
    rx.ssrc.type = ssrc_any_inbound;
    rx.ssrc.value = 0;
    srtp_t s = nullptr, r = nullptr;
    srtp_create(&s, &tx);
    srtp_create(&r, &rx);
    unsigned char buf[256];
    uint16_t seq = 0;
    for (auto _ : state) {
        Header(buf, seq++);
        int len = 172;
        srtp_protect(s, buf, &len);
        srtp_unprotect(r, buf, &len);
        benchmark::DoNotOptimize(len);
    }
    state.SetItemsProcessed(state.iterations());
    srtp_dealloc(s);
    srtp_dealloc(r);
}
BENCHMARK(BM_SrtpRaw)->Name("media/srtp_pcmu172_raw");

// Queues packets through the hook and drains them, plain RTP.
void BM_ReceiveQueue(benchmark::State &state)
{
    Terms(0);
    MSTerm[0]->RevSeqNum = 0;
    std::vector<char> buf(24 + 172);
    uint16_t seq = 1;
    for (auto _ : state) {
        Header(reinterpret_cast<unsigned char *>(buf.data() + 24), seq++);
        MSRecUdpCallBack(buf.data() + 24, 172, kPeer, kBase, kPeer, 6000);
        MSTermProNetInList(MSTerm[0]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveQueue)->Name("media/receive_queue_and_drain");

// One scan drain step over four terminations, each with one SRTP packet.
void BM_DrainTick(benchmark::State &state)
{
    Terms(1);
    std::vector<char> buf(24 + 256);
    unsigned char *p = reinterpret_cast<unsigned char *>(buf.data() + 24);
    for (unsigned line = 0; line < 4; ++line)
        MSTerm[line]->RevSeqNum = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (unsigned line = 0; line < 4; ++line) {
            MSTermStruct *t = MSTerm[line];
            int len = MSSRtpEncode(t, p, 0, 172);
            MSRecUdpCallBack(buf.data() + 24, len, kPeer, static_cast<uint16_t>(kBase + 2 * line), kPeer,
                             6000);
        }
        state.ResumeTiming();
        MSTermProUdp_10ms();
    }
}
BENCHMARK(BM_DrainTick)->Name("media/drain_tick_4_srtp_terms");

} // namespace
