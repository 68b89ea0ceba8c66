// Name services: parsing an SRV answer, whole address lookups against
// dnsmasq on loopback, and parsing a STUN binding answer.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/dnsc/resolv.h"
#include "iNet/stun/stun.h"
#include "support/loopback.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// Appends the low 16 bits of v in network order, high byte first: 0x1234 becomes 0x12, 0x34.
void Put16(Bytes &b, unsigned v)
{
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}

// Writes a DNS name as length-prefixed labels closed by a zero byte: "sip.test" becomes 3 "sip" 4
// "test" 0. An empty name gives just the zero. Each length goes into one byte unchecked, so
// callers must keep labels within the DNS limit of 63.
void PutName(Bytes &b, const std::string &name)
{
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        // The last label has no dot after it, so the end of the string closes it; start then
        // passes the end and the loop stops.
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(static_cast<unsigned char>(dot - start));
        b.insert(b.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
}

// "_sip._udp.sip.test" with three SRV records, owner names compressed.
Bytes SrvAnswer()
{
    Bytes b;
    // The 12-byte header: an id, the flags of an error-free recursive response, then one question,
    // three answers and no authority or additional records.
    Put16(b, 0x1234);
    Put16(b, 0x8180);
    Put16(b, 1);
    Put16(b, 3);
    Put16(b, 0);
    Put16(b, 0);
    PutName(b, "_sip._udp.sip.test");
    Put16(b, 33);
    Put16(b, 1);
    for (int i = 0; i < 3; i++) {
        // The record data is built apart because its length has to be written before it. Record i
        // has priority 10 * i, weight 20 and port 5060 + i, so the ports run from 5060 to 5062.
        Bytes rd;
        Put16(rd, unsigned(10 * i));
        Put16(rd, 20);
        Put16(rd, unsigned(5060 + i));
        PutName(rd, "server" + std::to_string(i) + ".sip.test");
        // A compression pointer: the two top bits mark it and the rest is offset 12, where the
        // question's name starts right after the header.
        b.push_back(0xC0);
        b.push_back(12);
        Put16(b, 33);
        Put16(b, 1);
        // The TTL is a 32-bit field, written as a zero high half and 3600 in the low half.
        Put16(b, 0);
        Put16(b, 3600);
        Put16(b, unsigned(rd.size()));
        b.insert(b.end(), rd.begin(), rd.end());
    }
    return b;
}

void BM_DnsGetAnswerSrv(benchmark::State &state)
{
    const Bytes answer = SrvAnswer();
    // One buffer holds everything: the hostent, the alias pointers, the address pointers, and the
    // remaining bytes for names and addresses. The alignment is needed because structures and
    // pointers are laid over a char array. Both pointer arrays get one slot beyond their limit,
    // for the closing null.
    alignas(dnsc::hostent) static char buf[RESOLV_HOST_BUF];
    auto *h = reinterpret_cast<dnsc::hostent *>(buf);
    h->h_aliases = reinterpret_cast<char **>(buf + sizeof(dnsc::hostent));
    h->h_addr_list = h->h_aliases + dnsc::MAXALIASES + 1;
    char *room = reinterpret_cast<char *>(h->h_addr_list + dnsc::MAXADDRS + 1);
    const int roomLen = int(buf + sizeof buf - room);
    for (auto _ : state) {
        dnsc::hostent *r = getanswer(answer.data(), int(answer.size()), 0, h, room, roomLen);
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DnsGetAnswerSrv);

// dnsmasq on a free loopback port for the life of the benchmark.
struct Dnsmasq {
    pid_t pid = -1;
    std::uint16_t port = 0;
    Dnsmasq()
    {
        port = FreeLoopbackPort(SOCK_DGRAM);
        const std::string portArg = "--port=" + std::to_string(port);
        // If fork fails, pid stays -1, which the benchmark checks before it uses the server.
        pid = fork();
        if (pid == 0) {
            // The only answer comes from the host record on this command line: no hosts file, no
            // upstream servers, and .test names stay local. With the cache off as well, results
            // don't depend on the machine's own DNS setup.
            execl("/usr/sbin/dnsmasq", "dnsmasq", "--no-daemon", "--no-resolv", "--no-hosts",
                  "--local=/test/", "--listen-address=127.0.0.1", "--bind-interfaces",
                  "--pid-file=", "--cache-size=0", portArg.c_str(), "--host-record=host.test,192.0.2.20",
                  "--log-facility=/dev/null", static_cast<char *>(nullptr));
            // Reached only when execl fails. _exit skips the exit handlers and stream flushing
            // that belong to the parent.
            _exit(127);
        }
    }
    ~Dnsmasq()
    {
        // The guard matters: kill with -1 would signal every process this user may signal. waitpid
        // then reaps the child so that no zombie remains.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void BM_DnsLookupDnsmasq(benchmark::State &state)
{
    zv_set_lcd_log_hook([](const char *) {});
    if (access("/usr/sbin/dnsmasq", X_OK) != 0) {
        state.SkipWithError("dnsmasq is not installed (scripts/setup.sh)");
        return;
    }
    Dnsmasq server;
    if (server.pid < 0) {
        state.SkipWithError("dnsmasq does not start: fork failed");
        return;
    }
    resolvSetPortForTest(server.port);
    resolvInit("127.0.0.1", "", nullptr);
    // Every look-up is bounded (one try, one second), and so is the wait for
    // dnsmasq to answer: one that cannot bind its port exits, and the
    // benchmark skips saying so rather than waiting.
    dnsc::_res.retrans = 1;
    dnsc::_res.retry = 1;
    alignas(dnsc::hostent) static char buf[RESOLV_HOST_BUF];
    bool answered = false;
    const char *why = "dnsmasq does not answer within 5 s";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!answered && std::chrono::steady_clock::now() < until) {
        int status = 0;
        // WNOHANG returns 0 while the child runs and its pid once it has ended. By then it is
        // reaped, so pid goes back to -1 to keep the destructor from signalling a number the
        // system may have reused.
        if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
            server.pid = -1;
            why = "dnsmasq exited at start (its port could not be bound?)";
            break;
        }
        answered = resolvGetHostByName("host.test", buf, sizeof buf) != nullptr;
        if (!answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!answered) {
        state.SkipWithError(why);
        // The port and the resolver are put back on this path too, as at the normal end, so later
        // code in the process doesn't keep asking a server that is gone.
        resolvSetPortForTest(0);
        resolvInit("", "", nullptr);
        return;
    }
    for (auto _ : state) {
        if (resolvGetHostByName("host.test", buf, sizeof buf) == nullptr) {
            state.SkipWithError("lookup failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    resolvSetPortForTest(0);
    resolvInit("", "", nullptr);
}
// Real time is used because much of a lookup is spent waiting for another process, which this
// thread's CPU time would not show.
BENCHMARK(BM_DnsLookupDnsmasq)->UseRealTime()->Iterations(2000);

void BM_StunParseMessage(benchmark::State &state)
{
    // A binding answer as servers send it: mapped, source, changed and
    // XOR-mapped addresses and a server name.
    Bytes m;
    Put16(m, 0x0101);
    // The length is left at zero here and patched in once all attributes are in place.
    Put16(m, 0);
    for (int i = 0; i < 16; i++)
        m.push_back(static_cast<unsigned char>(i));
    for (unsigned type : {0x0001u, 0x0004u, 0x0005u, 0x0020u}) {
        Put16(m, type);
        Put16(m, 8);
        // Each address value is 8 bytes: family 1 for IPv4, the port, then the loopback address in
        // two 16-bit halves.
        Put16(m, 1);
        Put16(m, 40000);
        Put16(m, 0x7F00);
        Put16(m, 0x0001);
    }
    Put16(m, 0x8022);
    Put16(m, 16);
    // The text has 11 characters and the 16 copied bytes include five zeros after it. 16 is a
    // multiple of four, so the attribute needs no further padding.
    const char name[17] = "server 0.97\0\0\0\0";
    m.insert(m.end(), name, name + 16);
    // The length field leaves out the 20-byte header: four addresses of 12 bytes and the 20-byte
    // name attribute make 68, stored as 0 and 68.
    m[2] = static_cast<unsigned char>((m.size() - 20) >> 8);
    m[3] = static_cast<unsigned char>(m.size() - 20);
    StunMessage msg;
    for (auto _ : state) {
        const bool ok =
            stunParseMessage(reinterpret_cast<const char *>(m.data()), unsigned(m.size()), msg, false);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StunParseMessage);

} // namespace
