// One 10 ms scan of the media pipeline (steps 1 to 5 wired as at start):
// p50, p99 and max of the scan, which holds the global lock throughout.
// Cases: the module idle; one SRTP PCMU call both ways at 50 packets/s
// with a telephone-event burst; a 4-channel gateway with 4 calls; a tick
// that drains a 100-packet burst.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_scan.h"
#include "MS/ms_signal.h"
#include "MS/ms_term.h"
#include "Media/engine_double.h"
#include "RTOS/oss/vos/start/start_seq.h"

namespace
{

constexpr uint32_t kPeer = 0x7F000001;
const uint8_t kKey[31] = "0123456789abcdef0123456789abcd";

// Measure empties the step table and clears voip_system_start when it ends, so each case has to
// pass through here again before its scans.
void Wire()
{
    gScan10msSteps = Scan10msSteps{};
    gScan10msSteps.MSDspRevDataFromDMA = MSDspRevDataFromDMA;
    gScan10msSteps.MSDspSendData2DMA_ATA = MSDspSendData2DMA_ATA;
    gScan10msSteps.MSDspReqEchoCancel = [] { MSDspReqEchoCancel(); };
    gScan10msSteps.MSTermProUdp_10ms = MSTermProUdp_10ms;
    gScan10msSteps.MSDspPro_10ms = MSDspPro_10ms;
    gMSHooks.MSDspChnUdpCallBack = MSDspChnUdpCallBack;
    gMSHooks.MSDspReqCode = MSDspReqCode;
    gMSHooks.RFC2833RecCallBack = RFC2833RecCallBack;
    gMSPipelineHooks.MSDspGenSignal = MSDspGenSignal;
    gMSPipelineHooks.MSDspDetectSignal = MSDspDetectSignal;
    gMSEventHooks.MSDspReqPlayDTMFTone = MSDspReqPlayDTMFTone;
    voip_system_start = 1;
}

// Terminations of the profile; calls connected on the first `calls` channels.
void Start(uint16_t device, uint16_t channels, int calls, int srtp)
{
    // Each case brings its own device type and channel count, so the terminations of the case
    // before go first, ahead of the new profile and MSTermLibInit.
    MSTermResetForTest();
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = device;
    p.phyChnNums = channels;
    p.lineNums = 4;
    BuildProfileSetForTest(p);
    for (int c = 0; c < 4; ++c)
        AccountInfo[c].LocalRtpPort = static_cast<uint16_t>(5004 + 100 * c);
    EngineDoubleInstall();
    SRTPLibIni();
    MSTermLibInit();
    Wire();
    for (int c = 0; c < calls; ++c) {
        uint32_t tid = MSTermIdGet(c, 0);
        MSTermStruct *t = MSTid2TermObj(tid);
        // Thirty bytes are a 16-byte AES-128 master key and its 14-byte salt; the 31st byte of
        // kKey is only the string's terminator.
        std::memcpy(t->key_sender, kKey, 30);
        MEDIA_INFO m{};
        m.wMediaIP = kPeer;
        m.MediaPort = 6000;
        m.Interval = 2;
        m.is_srtp = srtp != 0;
        // The argument is both switch and profile number: 0 is plain RTP, 1 is libsrtp2's
        // srtp_profile_aes128_cm_sha1_80, the profile PeerPacket protects with.
        m.profile = srtp;
        std::memcpy(m.key_rcvr, kKey, 30);
        MSTermReqConnectDsp(c, tid, &m);
        MSDspSetSendRev(c);
    }
}

// Scans with an optional step before each; the counters are in µs.
template <class F> void Measure(benchmark::State &state, F before)
{
    std::vector<double> us;
    for (auto _ : state) {
        // Runs before the clock is read, so the cost of feeding packets stays out of the µs
        // counters.
        before();
        auto t0 = std::chrono::steady_clock::now();
        Scan_10ms();
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // The percentiles are read by index from the sorted times: 20000 scans give p50 at 10000 and
    // p99 at 19800. At least one scan must have run, which the fixed iteration counts ensure.
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
    voip_system_start = 0;
    gScan10msSteps = Scan10msSteps{};
}

// A peer's packet on channel chn, line 0, through the receive hook.
void PeerPacket(unsigned chn, uint16_t seq, int pt, int len)
{
    MSTermStruct *t = MSTerm[chn * MS_MAX_LINE];
    // The packet starts 24 bytes into the buffer, and the 256 after that leave room for what SRTP
    // appends. The 0xFF fill is PCMU silence, so audio packets need no payload written.
    std::vector<char> b(24 + 256, static_cast<char>(0xFF));
    auto *p = reinterpret_cast<unsigned char *>(b.data() + 24);
    p[0] = 0x80;
    p[1] = static_cast<unsigned char>(pt);
    p[2] = static_cast<unsigned char>(seq >> 8);
    p[3] = static_cast<unsigned char>(seq);
    // Timestamp and SSRC are cleared together, then the SSRC becomes 9, which the SRTP context
    // below is bound to; another value there would find no stream.
    std::memset(p + 4, 0, 8);
    p[11] = 9;
    // Telephone-event payload after the 12-byte header, 16 bytes in all: digit 5, end bit clear,
    // volume 10, duration 160 (20 ms at 8 kHz).
    if (pt == 101) {
        p[12] = 5;
        p[13] = 10;
        p[14] = 0;
        p[15] = 160;
    }
    if (t->is_srtp) {
        // Created at the first SRTP packet and kept, since the sender's sequence state must carry
        // on from packet to packet.
        static srtp_t peer = [] {
            srtp_t s = nullptr;
            SrtpContextCreate(&s, srtp_profile_aes128_cm_sha1_80, ssrc_specific, 9, kKey);
            return s;
        }();
        // Protecting lengthens the packet in place by a 10-byte tag, so a len of 172 reaches the
        // hook as 182.
        srtp_protect(peer, p, &len);
    }
    MSRecUdpCallBack(b.data() + 24, len, kPeer, t->LocalPort, kPeer, 6000);
}

void BM_ScanIdleModule(benchmark::State &state)
{
    Start(DEVICE_TYPE_EXPANSION_MODULE, 1, 0, 0);
    Measure(state, [] {});
}
BENCHMARK(BM_ScanIdleModule)->Name("media/scan_module_idle")->Iterations(20000);

void BM_ScanOneCall(benchmark::State &state)
{
    Start(DEVICE_TYPE_FXS_ADAPTER_1_A, 1, 1, 1);
    uint16_t seq = 1;
    unsigned tick = 0;
    Measure(state, [&] {
        PhyDspChnT *p = GetPhyDspChnObj(0);
        // An empty idle list yields null, and the tick then goes without a new frame.
        if (NODE *n = MSlstGet(&p->DSPInIdleList)) // the board's frame
            MSlstAdd(&p->DSPInBusyList, n);
        // Only even ticks send, and tick % 100 is below 10 for 0, 2, 4, 6 and 8: five event
        // packets in a row, then 45 audio packets, in each second of scans.
        if (++tick % 2 == 0) // 50 packets/s, events in every 50th pair
            PeerPacket(0, seq++, tick % 100 < 10 ? 101 : 0, tick % 100 < 10 ? 16 : 172);
    });
}
BENCHMARK(BM_ScanOneCall)->Name("media/scan_one_srtp_call_pcmu_events")->Iterations(20000);

void BM_ScanGateway(benchmark::State &state)
{
    Start(DEVICE_TYPE_FXS_GATEWAY_4, 4, 4, 0);
    uint16_t seq = 1;
    unsigned tick = 0;
    Measure(state, [&] {
        for (unsigned c = 0; c < 4; ++c)
            if (NODE *n = MSlstGet(&GetPhyDspChnObj(c)->DSPInIdleList))
                MSlstAdd(&GetPhyDspChnObj(c)->DSPInBusyList, n);
        if (++tick % 2 == 0) {
            for (unsigned c = 0; c < 4; ++c)
                PeerPacket(c, seq, 0, 172);
            // The four channels share one number per round, as each has its own termination; it
            // moves on only after all were fed.
            ++seq;
        }
    });
}
BENCHMARK(BM_ScanGateway)->Name("media/scan_gateway_4_calls")->Iterations(20000);

void BM_ScanBurst(benchmark::State &state)
{
    Start(DEVICE_TYPE_FXS_ADAPTER_1_A, 1, 1, 0);
    uint16_t seq = 1;
    Measure(state, [&] {
        state.PauseTiming();
        // 2000 scans send 200000 packets, so the 16-bit sequence number wraps three times during
        // the run.
        for (int i = 0; i < 100; ++i)
            PeerPacket(0, seq++, 0, 172);
        state.ResumeTiming();
    });
    // Measure has already emptied the step table, so packets still queued are drained by calling
    // the step directly.
    while (MSlstCount(&MSTerm[0]->NetInUdpList) > 0)
        MSTermProUdp_10ms();
}
BENCHMARK(BM_ScanBurst)->Name("media/scan_tick_100_packet_burst")->Iterations(2000);

} // namespace
