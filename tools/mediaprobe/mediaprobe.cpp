// mediaprobe: the media server alone, for engineers and tests. The adapter
// profile (account 0, base port 5004), the configuration under DIR, the
// kernel ticked every 10 ms, the UDP service, the board's host back-end
// (DIR/dev/pcm0, a chip; DIR/dev/pcm0.in is what the microphone hears),
// the terminations and the scan, with the stand-in engine, its log printed.
// Line L is connected as call control would.
//
//   mediaprobe --root DIR --line L --remote A:P --pt N --ptime MS
//              [--srtp 80|32 --remote-key KEY] [--set PKEY=VALUE]... [--for S]
//
// First line: "mediaprobe: line L local A:P key K" (K the Base64 of the 30
// key bytes, "-" without SRTP); last line: "mediaprobe: sent N received N
// seqerr N srtperr N". Standard input, one command a line: "digit D MS"
// (the engine hears digit D for MS ms, then reports it ended), "hold",
// "resume".
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_scan.h"
#include "MS/ms_signal.h"
#include "MS/ms_term.h"
#include "Media/engine_double.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/zv_log.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/start_seq.h"
#include "RTOS/oss/vos/start_wiring.h"
#include "RTOS/oss/vos/vos_task.h"
#include "SipStack/vsip_port.h"
#include "host/net_map.h"
#include "host/paths.h"

namespace fs = std::filesystem;

namespace
{

std::atomic<long> g_seqerr{0}, g_srtperr{0};

void count_log(const char *text)
{
    if (std::strstr(text, "error(last seq") != nullptr)
        ++g_seqerr;
    if (std::strstr(text, "srtp_unprotect err") != nullptr)
        ++g_srtperr;
}

int usage()
{
    std::fprintf(stderr, "usage: mediaprobe --root DIR --line L --remote A:P --pt N --ptime MS "
                         "[--srtp 80|32 --remote-key KEY] [--set PKEY=VALUE]... [--for S]\n");
    return 2;
}

std::string b64(const uint8_t *k, int n)
{
    unsigned char out[64] = {};
    EVP_EncodeBlock(out, k, n);
    return reinterpret_cast<char *>(out);
}

void wire_media()
{
    gWyxUdpHooks = start_wyxudp_hooks();
    gWyxUdpHooks.MSRecUdpCallBack = [](char *d, int n, uint32_t li, uint16_t lp, uint32_t fi, uint16_t fp) {
        MSRecUdpCallBack(d, n, li, lp, fi, fp);
    };
    gScan10msSteps = Scan10msSteps{};
    gScan10msSteps.MSDspRevDataFromDMA = MSDspRevDataFromDMA;
    gScan10msSteps.MSDspSendData2DMA_ATA = MSDspSendData2DMA_ATA;
    gScan10msSteps.MSDspReqEchoCancel = [] { MSDspReqEchoCancel(); };
    gScan10msSteps.MSTermProUdp_10ms = MSTermProUdp_10ms;
    gScan10msSteps.MSDspPro_10ms = MSDspPro_10ms;
    gOssHooks.Scan_10ms = Scan_10ms;
    gMSHooks.vsip_build_random_number = vsip_build_random_number;
    gMSHooks.MSDspChnUdpCallBack = MSDspChnUdpCallBack;
    gMSHooks.MSDspReqCode = MSDspReqCode;
    gMSHooks.RFC2833RecCallBack = RFC2833RecCallBack;
    gMSHooks.MSSend2833CallBack = MSSend2833CallBack;
    gMSPipelineHooks.MSDspGenSignal = MSDspGenSignal;
    gMSPipelineHooks.MSDspConfGenSignal = MSDspConfGenSignal;
    gMSPipelineHooks.MSDspDetectSignal = MSDspDetectSignal;
    gMSEventHooks.MSDspReqPlayDTMFTone = MSDspReqPlayDTMFTone;
}

void command(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd))
        return;
    taskLock();
    if (cmd == "digit") {
        int d = 0, ms = 0;
        in >> d >> ms;
        EngineDoubleHear(0, d, ms);
    } else if (cmd == "hold") {
        MSDspSetOnlyRev(0);
    } else if (cmd == "resume") {
        MSDspSetSendRev(0);
    } else {
        zv_printf("mediaprobe: unknown command %s\n", cmd.c_str());
    }
    taskUnlock();
}

} // namespace

int main(int argc, char **argv)
{
    std::string root, remote, srtp, remoteKey;
    int line = 0, pt = 0, ptime = 20;
    double seconds = 3;
    std::vector<std::pair<int, std::string>> sets;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--root")
            root = v;
        else if (a == "--line")
            line = std::atoi(v.c_str());
        else if (a == "--remote")
            remote = v;
        else if (a == "--pt")
            pt = std::atoi(v.c_str());
        else if (a == "--ptime")
            ptime = std::atoi(v.c_str());
        else if (a == "--srtp")
            srtp = v;
        else if (a == "--remote-key")
            remoteKey = v;
        else if (a == "--for")
            seconds = std::atof(v.c_str());
        else if (a == "--set" && v[0] == 'P' && v.find('=') != std::string::npos)
            sets.emplace_back(std::atoi(v.c_str() + 1), v.substr(v.find('=') + 1));
        else
            return usage();
    }
    size_t colon = remote.rfind(':');
    in_addr peer{};
    if (root.empty() || colon == std::string::npos ||
        inet_pton(AF_INET, remote.substr(0, colon).c_str(), &peer) != 1 || line < 0 || line > 3 ||
        ptime < 10 || (!srtp.empty() && srtp != "80" && srtp != "32"))
        return usage();
    fs::create_directories(fs::path(root) / "dev");
    fs::create_directories(fs::path(root) / "tmp");
    host::set_root(root);
    if (!fs::exists(fs::path(root) / "dev" / "pcm0"))
        std::ofstream(fs::path(root) / "dev" / "pcm0") << "cx20709";
    BuildProfile b = BuildProfileOfThisBuild();
    b.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
    b.phyChnNums = 1;
    b.lineNums = 4;
    b.fxsOrFxo[0] = 1;
    BuildProfileSetForTest(b);
    zv_set_lcd_log_hook(count_log);

    CfgProc();
    for (auto &[key, value] : sets)
        WebsSetCfgValue(static_cast<uint16_t>(key), value.c_str(), 0, 0);
    if (!srtp.empty())
        CfgSetSRTPMode(0, 1);
    wire_media();
    EngineDoubleInstall(true);
    init_pcm_slic();
    SRTPLibIni();
    if (OSS_TestStart() != 0) {
        std::fprintf(stderr, "mediaprobe: the kernel did not start\n");
        return 1;
    }
    WyxUdpInit();
    MSTermLibInit();
    OSS_TestWaitIdle();

    taskLock();
    MSTermStruct *t = nullptr;
    for (int l = 0; l <= line; ++l) {
        MSAddTermStruct req{};
        req.PhyInfo = {0, static_cast<uint16_t>(l)};
        MSAddTermAckStruct ack{};
        MSAddTermCallBack(&req, &ack);
        t = MSTid2TermObj(ack.tid);
    }
    if (t == nullptr) {
        taskUnlock();
        std::fprintf(stderr, "mediaprobe: no termination for line %d\n", line);
        return 1;
    }
    MEDIA_INFO m{};
    m.wMediaIP = ntohl(peer.s_addr);
    m.MediaPort = static_cast<uint16_t>(std::atoi(remote.c_str() + colon + 1));
    m.Interval = static_cast<uint16_t>(ptime / 10);
    m.CodecType = static_cast<uint16_t>(pt);
    m.Direct = 3;
    if (!srtp.empty()) {
        MSCreateNewSrtpKey(t->Tid);
        unsigned char key[64] = {};
        if (EVP_DecodeBlock(key, reinterpret_cast<const unsigned char *>(remoteKey.c_str()),
                            static_cast<int>(remoteKey.size())) < 30) {
            taskUnlock();
            std::fprintf(stderr, "mediaprobe: --remote-key is 40 Base64 characters\n");
            return 2;
        }
        m.is_srtp = 1;
        m.profile = srtp == "32" ? 2 : 1;
        std::memcpy(m.key_rcvr, key, 30);
    }
    MSTermSetLocalMediaInfo(t->Tid, &m);
    MSTermReqConnectDsp(0, t->Tid, &m);
    MSDspSetSendRev(0);
    in_addr local{htonl(host::net_to_wire(t->LocalIP))};
    char addr[16];
    inet_ntop(AF_INET, &local, addr, sizeof addr);
    std::printf("mediaprobe: line %d local %s:%u key %s\n", line, addr, t->LocalPort,
                t->is_srtp ? b64(t->key_sender, 30).c_str() : "-");
    std::fflush(stdout);
    taskUnlock();
    voip_system_start = 1;

    std::thread([] {
        std::string l;
        while (std::getline(std::cin, l))
            command(l);
    }).detach();
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        OSS_TestStepTicks(1);
    }
    voip_system_start = 0;
    taskLock();
    long sent = t->dwSendPackets, received = t->dwRecPackets;
    taskUnlock();
    std::fflush(stdout);
    std::printf("mediaprobe: sent %ld received %ld seqerr %ld srtperr %ld\n", sent, received, g_seqerr.load(),
                g_srtperr.load());
    std::fflush(stdout);
    _exit(0); // the input thread may still wait on its line
}
