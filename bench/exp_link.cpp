// Expansion link costs on loopback: a key press to its datagram at the
// phone, a phone acknowledgement to the screen's 389, and the parse of a
// page text of two full pages.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "PSTN/exp_link.h"
#include "RTOS/oss/proc_if.h"
#include "RTOS/midware/wyxudp.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/vos/start/start_wiring.h"
#include "RTOS/oss/oss_test_harness.h"
#include "host/net_map.h"
#include "host/netif.h"

namespace
{

// Times three costs of the expansion link within one process. Link resets and starts the test
// kernel, brings up the UDP layer and opens a socket that plays the phone; the first two
// benchmarks each build one. A key press goes in through ExpMHandler and is read back from that
// socket, while an acknowledgement is sent from the socket and shows up as a rise of g_acked. The
// page parse uses no Link, only a text built once before its loop.
constexpr uint32_t kModule = 0xAC140304u; // 172.20.3.4
constexpr uint32_t kPhone = 0xAC140001u;  // 172.20.0.1

// Raised by the played LCMEntry and not reset between runs, so a reader compares it with a value
// taken before its own send.
std::atomic<unsigned long> g_acked{0};

// The module end connected to a test socket that plays the phone.
struct Link {
    int phone = -1;
    Link()
    {
        OSS_TestReset();
        WyxUdpResetForTest();
        ExpLinkResetForTest();
        const uint8_t mac[6] = {0, 0, 0, 0, 3, 4};
        host::netif_set("eth0", nullptr, nullptr, mac);
        OSS_TestPlay("LCMEntry", [](const OssTestMsg &m) {
            if (m.event == EV_LCM_KEY_ACKED)
                g_acked.fetch_add(1, std::memory_order_release);
        });
        gOssProcHooks.ExpMPro = ExpMPro;
        gWyxUdpHooks = start_wyxudp_hooks();
        OSS_TestStart();
        OSS_TestWaitIdle();
        WyxUdpInit();
        InitExpTransUdp();
        phone = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        host::net_bind(phone, kPhone, EXP_LINK_PORT);
        // Puts the module straight into the connected state with the test socket as its peer, so
        // no connection exchange has to run first.
        ExpM_Cfg.ExpNo = 3;
        ExpM_Cfg.State = EXP_STATE_CONNECTED;
        ExpM_Cfg.ExpPhyInfo.PeerIpAddr = kPhone;
        ExpM_Cfg.ExpPhyInfo.PeerPort = EXP_LINK_PORT;
    }
    ~Link()
    {
        close(phone);
        WyxUdpResetForTest();
        OSS_TestReset();
        ExpLinkResetForTest();
        host::netif_clear();
    }
    // Waits at most one second; a timeout, an error and an empty datagram all come back as an
    // empty string.
    std::string Recv()
    {
        pollfd p{phone, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0)
            return {};
        char buf[2048];
        ssize_t n = recv(phone, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

void BM_ExpKeyPressToDatagram(benchmark::State &state)
{
    Link link;
    const uint16_t phy[2] = {0, 5};
    for (auto _ : state) {
        ExpMHandler(EXPENSION_EVENT_KEY_SYN, reinterpret_cast<const BYTE *>(phy), sizeof phy);
        if (link.Recv().empty()) {
            state.SkipWithError("no datagram");
            break;
        }
        state.PauseTiming();
        // Nothing acknowledges the press here, so the queue is emptied by hand, untimed, before
        // the next one.
        ClearMessageQueue();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time is used because this thread's CPU time would leave out its wait in poll.
BENCHMARK(BM_ExpKeyPressToDatagram)->UseRealTime();

void BM_ExpAckToScreen(benchmark::State &state)
{
    Link link;
    // The text has 17 + 16 + 11 = 44 characters; length 46 adds the written NUL and the literal's
    // own terminator, which a constructor without a length would drop.
    const std::string ack("EXP_KEYEVENT_ACK\n KEYEVENT_ID:42\nEXP_KEYNO:5\0", 46);
    for (auto _ : state) {
        state.PauseTiming();
        // Queued under 42, the KEYEVENT_ID the datagram names, again for each round.
        AddPackageToQuene(42, "EXP_KEYEVENT\n");
        unsigned long before = g_acked.load();
        state.ResumeTiming();
        host::net_sendto(link.phone, ack.data(), ack.size(), 0, kModule, EXP_LINK_PORT);
        while (g_acked.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpAckToScreen)->UseRealTime();

// Each page holds keys 0 to 19, each with a 255-byte value of one letter, 'a' to 't', so 5100
// value bytes a page.
std::string TwoFullPages()
{
    std::string t = "EXP_CFG_GET_ACK\nEXP_CFG_SAVE_EVENT\nEVENT_ID:{1}\nEXP_NO:3\n";
    for (int p = 1; p <= 2; ++p) {
        t += "<EXP_CFG_PAGE_" + std::to_string(p) + ">\n";
        for (int k = 0; k < 20; ++k)
            t += "<KEY_" + std::to_string(k) + ">\nKeyNo:" + std::to_string(k) +
                 "\nDssType:2\nValue:" + std::string(255, static_cast<char>('a' + k)) +
                 "\naid:1\nPickUpCode:*8\nLabel:Key " + std::to_string(k) + "\n";
    }
    return t + "<USER_NAME:admin>\n<PASS_WORD:pw>\n<END>";
}

void BM_ExpPageParse(benchmark::State &state)
{
    const std::string text = TwoFullPages();
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseRevExpCfg(text.c_str()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpPageParse);

} // namespace
