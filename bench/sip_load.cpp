// Calls under load, between two network namespaces: sipp places 1,000 calls at a rate (INVITE,
// 200, ACK, a 100 ms call, BYE) to the user agent (tools/sipua on the phone
// profile, each call answered as soon as call control hears of it), then to
// baresip answering by itself, at rising rates. Reported: the highest rate
// at which each completed 1,000 of 1,000 calls, and the calls completed at
// each rate tried. Needs sipp and baresip; skipped without them.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "peers/baresip_peer.h"
#include "peers/sipua_peer.h"
#include "support/child.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

namespace
{

using Clock = std::chrono::steady_clock;

// Both the number of calls sipp is told to place and the pass mark: a rate counts only if all of
// them complete.
constexpr int kCalls = 1000;
// Must stay in rising order. The loops stop at the first rate that fails, so the last one passed
// is reported as the highest.
constexpr int kRates[] = {50, 100, 150, 200, 300, 400, 600, 800};

// Asks the shell whether the program is on the path. The name is pasted into a command line, so
// pass fixed words only.
bool have(const char *program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns the number after " name=" as text, or an empty string if it is missing. The leading
// space keeps a short name from matching the end of a longer one; a minus sign is accepted, so "
// did=-1" gives "-1".
std::string field(const std::string &line, const char *name)
{
    std::smatch m;
    return std::regex_search(line, m, std::regex(std::string(" ") + name + "=(-?[0-9]+)")) ? m[1].str() : "";
}

// tools/sipua in the device namespace (192.0.2.20:5060, its server
// 192.0.2.10); a reader thread answers every call it reports (768) with 516
// at once.
class Device
{
  public:
    explicit Device(const sipua_peer::Net &net, const std::string &root)
    {
        // Found from the running program's own location, so the benchmark works from any current
        // directory.
        const std::string tool =
            std::filesystem::canonical("/proc/self/exe").parent_path().string() + "/../tools/sipua";
        const std::vector<std::string> args = {tool,      "--root",  root,      "--phone",  "--set",
                                               "P8=1",    "P9=192",  "P10=0",   "P11=2",    "P12=20",
                                               "P13=255", "P14=255", "P15=255", "P16=0",    "P271=1",
                                               "P31=0",   "P8849=1", "P35=100", "P40=5060", "P47=192.0.2.10"};
        int in[2], out[2];
        // On failure pid_ stays -1 and no reader starts, so ready() runs out its limit and returns
        // false. O_CLOEXEC lets the started program keep just the copies made by dup2; with a
        // write end of its own input left open, it would not see that input close.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        // Taken before the fork, because the child needs the parent's pid and getpid there would
        // return its own.
        const pid_t self = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            ChildDiesWithTest(self);
            dup2(in[0], 0);
            dup2(out[1], 1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            // The namespace is entered after the fork, so only the child moves and the benchmark
            // stays where it is. Exit code 126 tells this failure from a failed execv, which gives
            // 127.
            const int ns = open(("/run/netns/" + net.dev).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0)
                _exit(126);
            // The pointers refer to the strings in args, which live until execv replaces the
            // process; execv needs the closing null.
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent drops the child's ends. If it kept out[1] open, the read would not see the
        // end of output after the device exits, and the reader thread could not be joined.
        close(in[0]);
        close(out[1]);
        in_ = in[1];
        out_ = out[0];
        // Started last, since the thread uses in_ and out_.
        reader_ = std::thread([this] { read_loop(); });
    }
    ~Device()
    {
        // Stopping the device closes its output, which ends the reader's loop. out_ is closed only
        // after the join because the thread reads from it until then.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0)
            close(in_);
        if (reader_.joinable())
            reader_.join();
        if (out_ >= 0)
            close(out_);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    // Waits for the SIP socket of account 0.
    bool ready(std::chrono::seconds limit) const
    {
        // Looks at the flag every 50 ms and returns as soon as the reader has set it; a device
        // that failed to start just uses up the limit.
        const Clock::time_point until = Clock::now() + limit;
        while (!ready_ && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ready_;
    }
    long answered() const { return answered_; }
    long troubles() const { return troubles_; }

  private:
    void read_loop()
    {
        std::string pending;
        char buf[65536];
        for (;;) {
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0)
                return;
            // A read may stop in the middle of a line, so the tail waits in pending until its
            // newline arrives.
            pending.append(buf, static_cast<size_t>(n));
            size_t at;
            while ((at = pending.find('\n')) != std::string::npos) {
                const std::string line = pending.substr(0, at);
                pending.erase(0, at + 1);
                if (line.find("SrcPort=5060") != std::string::npos)
                    ready_ = true;
                if (line.find("out of memory") != std::string::npos ||
                    line.find("answered 503") != std::string::npos ||
                    line.find("fail") != std::string::npos) {
                    // All such lines are counted, but only the first 19 are printed, which keeps a
                    // bad run readable.
                    ++troubles_;
                    if (troubles_ < 20)
                        std::fprintf(stderr, "device: %s\n", line.c_str());
                }
                // Another thread's log may precede the report on its line.
                const size_t cc = line.find("CC 768 ");
                if (cc == std::string::npos)
                    continue;
                const std::string rec = line.substr(cc);
                // The three ids are copied from the report so that the answer reaches the same
                // call: tid=3 cid=7 did=2 comes back unchanged. The rest is fixed; 2130706433 is
                // 0x7F000001, the loopback address as a number.
                const std::string cmd = "send 516 MediaValid=1 aid=0 tid=" + field(rec, "tid") +
                                        " cid=" + field(rec, "cid") + " did=" + field(rec, "did") +
                                        " wMediaIP=2130706433 MediaPort=11780 CodecType=0\n";
                // Counts an answer only when the whole command was written.
                if (write(in_, cmd.data(), cmd.size()) == static_cast<ssize_t>(cmd.size()))
                    ++answered_;
            }
        }
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::thread reader_;
    // Atomic because the reader thread writes these three while the benchmark thread reads them.
    std::atomic<bool> ready_{false};
    std::atomic<long> answered_{0};
    std::atomic<long> troubles_{0};
};

// sipp's built-in caller in the peer namespace at the rate; the calls it
// completed.
int sipp_calls(const sipua_peer::Net &net, const std::string &dir, const std::string &target, int rate)
{
    const std::string out = dir + "/sipp-" + std::to_string(rate) + ".txt";
    // sipp stops itself after 90 s, and the outer timeout ends it at 120 s if it hangs. At 50
    // calls a second, placing 1,000 takes about 20 s, so the limits leave room even at the lowest
    // rate.
    const std::string cmd = "cd " + dir + " && timeout 120 " + net.in_peer("sipp") +
                            " -sn uac -s 200 -i 192.0.2.10 -p 5070 -mp 7000 -r " + std::to_string(rate) +
                            " -m " + std::to_string(kCalls) + " -d 100 -timeout 90s -nostdin " + target +
                            " > " + out + " 2>&1";
    // Only a failure to run the shell counts as zero here. sipp also exits with an error when
    // calls fail, and then its output still holds the number that completed.
    if (std::system(cmd.c_str()) == -1)
        return 0;
    std::ifstream f(out);
    std::string line, last, failed;
    while (std::getline(f, line)) {
        // The statistics may be printed more than once, so the last matching line is kept as the
        // final state.
        if (line.find("Successful call") != std::string::npos)
            last = line;
        if (line.find("Failed call") != std::string::npos)
            failed = line;
    }
    std::fprintf(stderr, "%s at %d/s: %s\n", target.c_str(), rate, failed.c_str());
    std::smatch m;
    // Takes the last number on the line, which is the running total: columns of 0 and 1000 give
    // 1000. With no such line the result is 0.
    return std::regex_search(last, m, std::regex("([0-9]+)[^0-9]*$")) ? std::stoi(m[1].str()) : 0;
}

// An 8 kHz mono WAV of silence for baresip's source (its sine is 48 kHz).
std::string silence(const std::string &dir)
{
    const std::string path = dir + "/silence.wav";
    std::ofstream f(path, std::ios::binary);
    // Both helpers write the value in the machine's own byte order; WAV is little-endian, so the
    // host must be too.
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char *>(&v), 2); };
    // One second of sound: 8000 samples of two bytes.
    const uint32_t bytes = 8000 * 2;
    f.write("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 16,036 for a file of 16,044.
    u32(36 + bytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    // The format fields in order: PCM, one channel, 8000 samples and 16,000 bytes a second, 2
    // bytes a frame, 16 bits a sample.
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    f.write("data", 4);
    u32(bytes);
    f.write(std::string(bytes, '\0').data(), bytes);
    return path;
}

void BM_sipua_calls_answered_at_once(benchmark::State &state)
{
    if (!have("sipp") || !have("baresip") || geteuid() != 0) {
        state.SkipWithError("needs sipp, baresip and root (network namespaces)");
        return;
    }
    for (auto _ : state) {
        int device_best = 0, baresip_best = 0;
        for (int rate : kRates) {
            // Namespaces, directory and device are new for each rate, so calls left from one rate
            // cannot weigh on the next. They are destroyed in reverse order, which stops the
            // device before its directory and network go.
            sipua_peer::Net net("sld");
            TempDir root("load");
            if (!net.ok)
                break;
            Device dev(net, root.str());
            if (!dev.ready(std::chrono::seconds(30)))
                break;
            const int done = sipp_calls(net, root.str(), "192.0.2.20:5060", rate);
            // Recorded before the check, so the rate that failed shows in the report too.
            state.counters["device_calls_at_" + std::to_string(rate)] = done;
            std::fprintf(stderr,
                         "device at %d/s: %d calls, %ld answered by call control, %ld lines of trouble\n",
                         rate, done, dev.answered(), dev.troubles());
            if (done != kCalls)
                break;
            // Stays 0 if even the first rate fails. If 200 passes and 300 completes only 900
            // calls, the result is 200 and 400 is not tried.
            device_best = rate;
        }
        for (int rate : kRates) {
            sipua_peer::Net net("slb");
            TempDir root("loadb");
            if (!net.ok)
                break;
            // baresip gets the address and port the device had, so sipp runs the same command
            // against both.
            baresip_peer::Options o;
            o.netns = net.dev;
            o.addr = "192.0.2.20";
            o.sip_port = 5060;
            o.auto_answer = true;
            o.audio_file = silence(root.path().string());
            // Longer than the 120 s limit on sipp, so baresip outlasts the run.
            o.max_seconds = 180;
            // Its default takes four calls at a time and answers the rest 486.
            o.config_extra = "call_max_calls 100000\n";
            baresip_peer::Baresip b(root.path().string(), o);
            if (!b.ready())
                break;
            const int done = sipp_calls(net, root.str(), "192.0.2.20:5060", rate);
            state.counters["baresip_calls_at_" + std::to_string(rate)] = done;
            if (done != kCalls)
                break;
            baresip_best = rate;
        }
        state.counters["device_max_rate_all_calls"] = device_best;
        state.counters["baresip_max_rate_all_calls"] = baresip_best;
    }
}
// A single pass over all rates; the counters are the result, and the time mostly reflects how many
// rates were tried.
BENCHMARK(BM_sipua_calls_answered_at_once)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
