// Datagrams through the UDP socket service on loopback: one socket to a stub
// handler, the same with 59 open sockets, and the RTP send path of 4 lines.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "RTOS/midware/wyxudp.h"

namespace
{

// Measures the UDP service by opening sockets with Row and passing datagrams over loopback. Start
// resets the service, installs the hooks and initialises it; the benchmarks reset it again when
// done. The receive runs send from a plain kernel socket and compare their own count with
// g_handled, which Stub raises. The send run hands RtpFastSend the values Row returned.
constexpr uint32_t kLo = 0x7F000001;
std::atomic<uint64_t> g_handled{0};

void Stub(char *, int, uint32_t, uint16_t, uint32_t, uint16_t)
{
    ++g_handled;
}

int Row(uint16_t port, uint16_t event)
{
    NODE_INFO n{};
    n.SrcIpAddr = kLo;
    n.SrcPort = port;
    n.Event = event;
    n.Pno = 0xFFFF;
    n.bNetLayerID = 1;
    return CreateUdpSocket(&n);
}

void Start()
{
    // The order matters: reset first, then clear and fill the hook table, and initialise last, so
    // the service starts with its hooks in place.
    WyxUdpResetForTest();
    gWyxUdpHooks = {};
    gWyxUdpHooks.CfgGetWanIP = [] { return kLo; };
    gWyxUdpHooks.MSRecUdpCallBack = Stub;
    WyxUdpInit();
}

void Run(benchmark::State &state, int extraSockets)
{
    Start();
    int pos = Row(47000, UDP_EVENT_RTP);
    // With 58 extra sockets these are ports 47100 to 47157; no datagram is sent to them.
    for (int i = 0; i < extraSockets; ++i)
        Row(static_cast<uint16_t>(47100 + i), UDP_EVENT_RTP);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(kLo);
    a.sin_port = htons(47000);
    char pkt[172] = {};
    uint64_t sent = 0;
    g_handled = 0;
    for (auto _ : state) {
        sendto(tx, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
        // With 65 sent and none handled, 0 + 64 < 65 holds and the sender yields; at 64 it goes
        // on.
        ++sent;
        // Keep the socket's queue short: wait for the receive thread.
        while (g_handled.load() + 64 < sent)
            std::this_thread::yield();
    }
    // Up to 64 datagrams may still be unhandled here; they must arrive before the reset below.
    while (g_handled.load() < sent)
        std::this_thread::yield();
    state.counters["datagrams_per_second"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
    close(tx);
    (void)pos;
    WyxUdpResetForTest();
}

void BM_UdpReceiveOneSocket(benchmark::State &state)
{
    Run(state, 0);
}
void BM_UdpReceive59Sockets(benchmark::State &state)
{
    Run(state, 58);
}
BENCHMARK(BM_UdpReceiveOneSocket)->UseRealTime();
BENCHMARK(BM_UdpReceive59Sockets)->UseRealTime();

// 4 lines sending 20 ms RTP packets: the cost of one RtpFastSend round.
void BM_UdpRtpSend4Lines(benchmark::State &state)
{
    Start();
    int pos[4];
    for (int l = 0; l < 4; ++l)
        pos[l] = Row(static_cast<uint16_t>(47200 + 2 * l), UDP_EVENT_RTP);
    char pkt[172] = {};
    for (auto _ : state)
        for (int l = 0; l < 4; ++l)
            RtpFastSend(kLo, static_cast<uint16_t>(47200 + 2 * l), kLo, static_cast<uint16_t>(47300 + l), pkt,
                        sizeof pkt, 0, pos[l]);
    // One iteration sends four packets.
    state.counters["packets_per_second"] =
        benchmark::Counter(4.0 * state.iterations(), benchmark::Counter::kIsRate);
    WyxUdpResetForTest();
}
BENCHMARK(BM_UdpRtpSend4Lines);

} // namespace
