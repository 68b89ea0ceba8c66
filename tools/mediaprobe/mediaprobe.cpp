// mediaprobe: the media server alone, for engineers and tests.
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
#include "Cfg/cfg_account.h"
#include "Cfg/CfgAccess.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "MS/ms_conf.h"
#include "MS/ms_pipeline.h"
#include "MS/ms_rfc2833.h"
#include "MS/ms_scan.h"
#include "MS/ms_signal.h"
#include "MS/ms_term.h"
#include "MS/ms_tone.h"
#include "Media/engine_double.h"
#include "PSTN/l2_process.h"
#include "PSTN/l2_scan.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/oss_hooks.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/vos/start/start_seq.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/vos/vos_task.h"
#include "SipStack/vsip_port.h"
#include "host/net_map.h"
#include "host/paths.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: mediaprobe --root DIR --line L --remote A:P [--remote A:P]... --pt N --ptime MS\n"
    "                  [--srtp 80|32 --remote-key KEY] [--set PKEY=VALUE]... [--for S] [--phone]\n"
    "                  [--base PORT]\n"
    "\n"
    "mediaprobe: the media server alone, for engineers and tests. The adapter\n"
    "profile (account 0, base port 5004 or --base; --phone: a four-line phone), the\n"
    "configuration under DIR, the kernel ticked every 10 ms, the UDP service,\n"
    "the board's host back-end (DIR/dev/pcm0, a chip; DIR/dev/pcm0.in is what\n"
    "the microphone hears, DIR/dev/pcm0.out what the speaker plays), the\n"
    "terminations and the scan, with the stand-in engine, its log printed.\n"
    "Each --remote connects the next line from L on as call control would.\n"
    "\n"
    "First lines: \"mediaprobe: line L local A:P key K\" per connected line (K the\n"
    "Base64 of the 30 key bytes, \"-\" without SRTP); last line: \"mediaprobe:\n"
    "sent N received N seqerr N srtperr N\" over all lines. Standard input, one\n"
    "command a line: \"digit D MS\" (the engine hears digit D for MS ms, then\n"
    "reports it ended), \"hold\", \"resume\", \"report\" (received telephone events\n"
    "of line L also go to the line process \"FXSCallPro\"), \"conf\" (the channel and every\n"
    "connected line join the channel's conference group), \"unconf\", \"ring ID\"\n"
    "and \"stop\" (a ring on line L), \"play ID local|net\" (sound ID once on line\n"
    "L, to the speaker or to the line's peer).\n";

namespace fs = std::filesystem;

namespace
{

// Counters behind the last output line. They are atomic because the log hook may run on a
// different thread from the one that prints them.
std::atomic<long> g_seqerr{0}, g_srtperr{0};
// The connected lines in the order of the --remote options. The first entry is the line given by
// --line, the one that report, ring, stop and play act on; main fills the list before the input
// thread starts.
std::vector<MSTermStruct *> g_lines;
// Stays 0xFFFF unless main is granted a conference group.
uint16_t g_group = 0xFFFF;

// Recognizes errors by their wording in the log, so a change to either message text would silently
// leave its counter at 0.
void count_log(const char *text)
{
    if (std::strstr(text, "error(last seq") != nullptr)
        ++g_seqerr;
    if (std::strstr(text, "srtp_unprotect err") != nullptr)
        ++g_srtperr;
}

int usage()
{
    return ToolUsage(kUsage);
}

// 30 key bytes give 40 characters without padding. The buffer has room for 45 input bytes at most:
// they take 60 characters and a terminator.
std::string b64(const uint8_t *k, int n)
{
    unsigned char out[64] = {};
    EVP_EncodeBlock(out, k, n);
    return reinterpret_cast<char *>(out);
}

// Connects the separate media modules through their hook tables. It has to run before the kernel
// starts, so that the tasks find the tables filled.
void wire_media()
{
    // Assigned as a whole first; the single entry replaced below would be lost if the order were
    // reversed.
    gWyxUdpHooks = start_wyxudp_hooks();
    gWyxUdpHooks.MSRecUdpCallBack = [](char *d, int n, uint32_t li, uint16_t lp, uint32_t fi, uint16_t fp) {
        MSRecUdpCallBack(d, n, li, lp, fi, fp);
    };
    // Starts from a fresh table, so the scan has just the steps that are entered here.
    gScan10msSteps = Scan10msSteps{};
    gScan10msSteps.MSDspRevDataFromDMA = MSDspRevDataFromDMA;
    gScan10msSteps.MSDspSendData2DMA_ATA = MSDspSendData2DMA_ATA;
    gScan10msSteps.MSDspReqEchoCancel = [] { MSDspReqEchoCancel(); };
    gScan10msSteps.MSTermProUdp_10ms = MSTermProUdp_10ms;
    gScan10msSteps.MSDspPro_10ms = MSDspPro_10ms;
    gScan10msSteps.MSConfScanPro = MSConfScanPro;
    gScan10msSteps.MSScanPlayTone = MSScanPlayTone;
    gOssHooks.Scan_10ms = Scan_10ms;
    gMSHooks.vsip_build_random_number = vsip_build_random_number;
    gMSHooks.MSDspChnUdpCallBack = MSDspChnUdpCallBack;
    gMSHooks.MSDspReqCode = MSDspReqCode;
    gMSHooks.RFC2833RecCallBack = RFC2833RecCallBack;
    gMSHooks.MSSend2833CallBack = MSSend2833CallBack;
    gMSHooks.CfgSetCallProgressTone = CfgSetCallProgressTone;
    gMSHooks.MSToneLibInit = MSToneLibInit;
    gMSHooks.MSConfLibInit = MSConfLibInit;
    gMSHooks.MSConfTermObjInit = MSConfTermObjInit;
    gMSHooks.MSConfRecUdpCallBack = MSConfRecUdpCallBack;
    gMSSignalHooks.CfgSetDetectDisTone = CfgSetDetectDisTone;
    gMSSignalHooks.CfgSetDetectDTAS = CfgSetDetectDTAS;
    gMSPipelineHooks.MSDspGenSignal = MSDspGenSignal;
    gMSPipelineHooks.MSDspConfGenSignal = MSDspConfGenSignal;
    gMSPipelineHooks.MSDspDetectSignal = MSDspDetectSignal;
    gMSEventHooks.MSDspReqPlayDTMFTone = MSDspReqPlayDTMFTone;
    // The program's line process hears the digits of the line.
    gOssProcHooks.FXSCallPro = FXSCallPro;
    gMSEventHooks.SendDtmfMsg2CallCallBack = SendDtmfMsg2CallCallBack;
    // A function rather than a stored number: the process id is read when it is asked for, so a
    // value assigned after this wiring is still picked up.
    gMSSignalHooks.LinePid = [] { return FXSCallPID; };
}

void command(const std::string &line)
{
    std::istringstream in(line);
    std::string cmd;
    // An empty line is dropped before the lock is taken.
    if (!(in >> cmd))
        return;
    // Commands run on the input thread while main ticks the kernel, so the lock covers the whole
    // command. Every branch has to reach the taskUnlock at the end; an early return in one of them
    // would leave the lock held.
    taskLock();
    if (cmd == "digit") {
        int d = 0, ms = 0;
        in >> d >> ms;
        EngineDoubleHear(0, d, ms);
    } else if (cmd == "hold") {
        MSDspSetOnlyRev(0);
    } else if (cmd == "resume") {
        MSDspSetSendRev(0);
    } else if (cmd == "report") {
        MSDTMFReport2CallReq(g_lines[0]->Tid);
    } else if (cmd == "conf") {
        // As call control joins its legs: the channel, then each line.
        MSConfGroupAddDspChn(0, g_group);
        // The channel has joined already, so a group with two connected lines has three members.
        // Each result is printed, and a refused line does not stop the others from joining.
        for (MSTermStruct *t : g_lines) {
            MSConfGroupAddTermReqStruct req{g_group, t->Tid, 2};
            MSConfGroupAddTermAckStruct ack{};
            MSConfGroupAddTermReq(&req, &ack);
            zv_printf("mediaprobe: tid %u joins group %u: %d\n", t->Tid, g_group, ack.Result);
        }
    } else if (cmd == "unconf") {
        MSConfGroupIdle(g_group);
    } else if (cmd == "ring") {
        uint16_t ids[18] = {0, 0xFFFF};
        in >> ids[0];
        zv_printf("mediaprobe: ring %d\n", MSReqPlayRingTone(g_lines[0]->Tid, ids));
    } else if (cmd == "stop") {
        zv_printf("mediaprobe: stop %d\n", MSReqStopRingTone(g_lines[0]->Tid));
    } else if (cmd == "play") {
        std::string where;
        PLAYTONE req{};
        in >> req.audioId[0] >> where;
        req.tid = g_lines[0]->Tid;
        // Any word other than "net", or none, selects the local speaker.
        req.Direct = where == "net" ? 1 : 0;
        req.playTime = 0xFFFF;
        req.times = 1;
        PLAYTONEACK ack{};
        MSPlayToneCallBack(&req, &ack);
        zv_printf("mediaprobe: play %d\n", ack.Result);
    } else {
        zv_printf("mediaprobe: unknown command %s\n", cmd.c_str());
    }
    taskUnlock();
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    std::string root, srtp, remoteKey;
    std::vector<std::string> remotes;
    int line = 0, pt = 0, ptime = 20, base = 0;
    bool phone = false;
    double seconds = 3;
    // Pairs from --set, split at the first '='. "P35=a=b" gives key 35 and value "a=b", because
    // atoi stops at the sign and the value runs to the end.
    std::vector<std::pair<int, std::string>> sets;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // The one option without a value, so it is handled before the check that another argument
        // follows.
        if (a == "--phone") {
            phone = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        std::string v = argv[++i];
        if (a == "--root")
            root = v;
        else if (a == "--line")
            line = std::atoi(v.c_str());
        else if (a == "--remote")
            remotes.push_back(v);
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
        else if (a == "--base")
            base = std::atoi(v.c_str());
        else if (a == "--set" && v[0] == 'P' && v.find('=') != std::string::npos)
            sets.emplace_back(std::atoi(v.c_str() + 1), v.substr(v.find('=') + 1));
        else
            return usage();
    }
    std::vector<std::pair<in_addr, uint16_t>> peers;
    for (const std::string &r : remotes) {
        size_t colon = r.rfind(':');
        in_addr a{};
        if (colon == std::string::npos || inet_pton(AF_INET, r.substr(0, colon).c_str(), &a) != 1)
            return usage();
        peers.emplace_back(a, static_cast<uint16_t>(std::atoi(r.c_str() + colon + 1)));
    }
    if (root.empty() || peers.empty() || line < 0 || line + static_cast<int>(peers.size()) > 4 ||
        ptime < 10 || (!srtp.empty() && srtp != "80" && srtp != "32"))
        return usage();
    fs::create_directories(fs::path(root) / "dev");
    fs::create_directories(fs::path(root) / "tmp");
    host::set_root(root);
    // Written only when absent, so a prepared root keeps the chip name it already has.
    if (!fs::exists(fs::path(root) / "dev" / "pcm0"))
        std::ofstream(fs::path(root) / "dev" / "pcm0") << "cx20709";
    BuildProfile b = BuildProfileOfThisBuild();
    b.deviceType = phone ? DEVICE_TYPE_PHONE_4LINE_A : DEVICE_TYPE_FXS_ADAPTER_1_A;
    b.isPhone = phone ? 1 : 0;
    // One account and one channel serve four lines; the line count has to agree with the four
    // terminations made further down.
    b.aidNums = 1;
    b.phyChnNums = 1;
    b.lineNums = 4;
    b.fxsOrFxo[0] = 1;
    BuildProfileSetForTest(b);
    // Installed ahead of the configuration and media start, so their log output passes the
    // counters too.
    zv_set_lcd_log_hook(count_log);

    CfgProc();
    // The overrides follow CfgProc and come before the kernel starts, so the media tasks begin
    // with the values given on the command line.
    for (auto &[key, value] : sets)
        WebsSetCfgValue(static_cast<uint16_t>(key), value.c_str(), 0, 0);
    if (!srtp.empty())
        CfgSetSRTPMode(0, 1);
    // Tests that run side by side each take their own ports.
    if (base > 0 && base < 65536 - 8)
        AccountInfo[0].LocalRtpPort = static_cast<uint16_t>(base);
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
    // Lets the started tasks settle before main takes the lock for the set-up.
    OSS_TestWaitIdle();

    // Held until all lines are connected and printed. The error exits inside this stretch release
    // it before they return.
    taskLock();
    // Call control's start-up: every line's termination, the channel's group.
    std::vector<MSTermStruct *> terms;
    // Terminations are made for all four lines whatever --line says, so the index in terms is the
    // line number. An entry may be null, which matters just for the lines that get a peer.
    for (int l = 0; l < 4; ++l) {
        MSAddTermStruct req{};
        req.PhyInfo = {0, static_cast<uint16_t>(l)};
        MSAddTermAckStruct ack{};
        MSAddTermCallBack(&req, &ack);
        terms.push_back(MSTid2TermObj(ack.tid));
    }
    MSConfReqGroupAckStruct group{};
    MSConfGroupReq(&group);
    // Without a group the run continues; g_group then keeps its starting value.
    if (group.Result == 0) {
        g_group = group.Group;
        SetConfGroupDspChn(g_group, 0);
    }
    for (size_t n = 0; n < peers.size(); ++n) {
        MSTermStruct *t = terms[static_cast<size_t>(line) + n];
        if (t == nullptr) {
            taskUnlock();
            std::fprintf(stderr, "mediaprobe: no termination for line %zu\n", line + n);
            return 1;
        }
        MEDIA_INFO m{};
        // The parsed address is in network order, while the media structure takes it in host
        // order.
        m.wMediaIP = ntohl(peers[n].first.s_addr);
        m.MediaPort = peers[n].second;
        // Counted in 10 ms units, so 20 ms becomes 2; the division drops a remainder, and 25 ms
        // becomes 2 as well.
        m.Interval = static_cast<uint16_t>(ptime / 10);
        m.CodecType = static_cast<uint16_t>(pt);
        m.Direct = 3;
        if (!srtp.empty()) {
            // Creates the line's own key, which is printed below for the peer; the key from the
            // command line is the one for receiving.
            MSCreateNewSrtpKey(t->Tid);
            unsigned char key[64] = {};
            // 40 characters decode to 40 / 4 * 3 = 30 bytes. Shorter input gives less and
            // malformed input gives -1, so both are refused here.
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
        // The channel stays with the first line; the others are legs a
        // conference takes in.
        if (n != 0)
            MSTermReqConnectDsp(0, t->Tid, &m);
        g_lines.push_back(t);
    }
    // The first line is connected to the channel last, after the other legs used the same channel
    // 0 in the loop. Its data is built again because m ended with the loop, and the SRTP fields
    // come from the termination set up there.
    MEDIA_INFO first{};
    first.wMediaIP = ntohl(peers[0].first.s_addr);
    first.MediaPort = peers[0].second;
    first.Interval = static_cast<uint16_t>(ptime / 10);
    first.CodecType = static_cast<uint16_t>(pt);
    first.Direct = 3;
    first.is_srtp = g_lines[0]->is_srtp;
    first.profile = g_lines[0]->profile;
    std::memcpy(first.key_rcvr, g_lines[0]->key_rcvr, 30);
    MSTermReqConnectDsp(0, g_lines[0]->Tid, &first);
    MSDspSetSendRev(0);
    for (size_t n = 0; n < g_lines.size(); ++n) {
        MSTermStruct *t = g_lines[n];
        // LocalIP is mapped to the address used on the real network, so the printed line can be
        // given to a peer as its target.
        in_addr local{htonl(host::net_to_wire(t->LocalIP))};
        char addr[16];
        inet_ntop(AF_INET, &local, addr, sizeof addr);
        // The temporary string from b64 lives until the call returns, so its pointer is valid for
        // the printing.
        std::printf("mediaprobe: line %zu local %s:%u key %s\n", line + n, addr, t->LocalPort,
                    t->is_srtp ? b64(t->key_sender, 30).c_str() : "-");
    }
    // A program reading through a pipe needs the ports and keys now, to start its peers while the
    // run lasts.
    std::fflush(stdout);
    taskUnlock();
    // Raised after the lines are complete and lowered again before the totals are read.
    voip_system_start = 1;

    // The thread is detached because getline can block for good. The end of input stops the
    // commands, not the run, whose length --for decides.
    std::thread([] {
        std::string l;
        while (std::getline(std::cin, l))
            command(l);
    }).detach();
    auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(seconds)) {
        // Deadlines are counted from the start, so a late pass is followed by shorter waits and
        // the tick rate holds on average: 3 seconds give about 300 ticks.
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
        OSS_TestStepTicks(1);
    }
    voip_system_start = 0;
    // The packet counters belong to the terminations, so they are summed under the lock to keep
    // tasks from changing them halfway.
    taskLock();
    long sent = 0, received = 0;
    for (MSTermStruct *t : g_lines) {
        sent += t->dwSendPackets;
        received += t->dwRecPackets;
    }
    taskUnlock();
    std::fflush(stdout);
    std::printf("mediaprobe: sent %ld received %ld seqerr %ld srtperr %ld\n", sent, received, g_seqerr.load(),
                g_srtperr.load());
    std::fflush(stdout);
    _exit(0); // the input thread may still wait on its line
}
