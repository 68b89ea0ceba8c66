// Media terminations against a real peer: rtppeer (libre's RTP and SRTP,
// independent of our libsrtp2) on loopback, the wire read back by tshark.
// Base 5004 as on an adapter: the SSRC is 00 00 13 8C.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../MS/ms_fixture.h"
#include "RTOS/oss/vos/vos_task.h"
#include "support/temp_dev_root.h"
#include "support/child.h"

namespace
{

constexpr uint16_t kBase = 5004;

// A child process with its standard output in a file; bounded by its own
// time limit and killed (by its pid) if it outlives the test.
struct Child {
    // A value above 0 means a child still to be reaped. Whoever reaps it earlier must set this to
    // -1, or the destructor would signal a pid that may belong to another process by then.
    pid_t pid = -1;
    std::string out;
    Child(std::vector<std::string> argv, std::string outFile, bool errToOut = false) : out(std::move(outFile))
    {
        // Read before the fork, because getpid() in the child would give the child's own id.
        const pid_t test_pid = getpid();
        pid = fork();
        if (pid == 0) {
            ChildDiesWithTest(test_pid);
            FILE *f = std::fopen(out.c_str(), "w");
            dup2(fileno(f), 1);
            if (errToOut)
                dup2(fileno(f), 2);
            std::vector<char *> a;
            for (auto &s : argv)
                a.push_back(s.data());
            a.push_back(nullptr);
            execvp(a[0], a.data());
            // _exit leaves the child without running the exit handlers or flushing the stdio
            // buffers it copied from the test.
            _exit(127);
        }
    }
    // Blocks with no limit of its own, so the child must end by itself, as tshark does by its
    // duration and rtppeer by --for. The exit status is not kept.
    void Wait()
    {
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~Child()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // Opens the file anew on each call, which lets Sniff() poll it while the child is still
    // writing.
    std::string Text() const
    {
        std::ifstream f(out);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// Encodes exactly 30 bytes into 40 characters. 30 is a multiple of 3, so no padding is needed; k
// must point to at least that many bytes. For example "wro" is 0x77726F, which splits into 29, 55,
// 9, 47 and gives "d3Jv".
std::string B64(const unsigned char *k)
{
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string o;
    for (int i = 0; i < 30; i += 3) {
        unsigned v = k[i] << 16 | k[i + 1] << 8 | k[i + 2];
        for (int j = 18; j >= 0; j -= 6)
            o += t[(v >> j) & 63];
    }
    return o;
}

bool Have(const char *tool)
{
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class PeerMediaTest : public MediaTest
{
  protected:
    void SetUp() override
    {
        // The skip returns before the base set-up runs, so dir_ is still null then.
        if (!Have("tshark"))
            GTEST_SKIP() << "tshark not installed";
        MediaTest::SetUp();
        dir_ = std::make_unique<TempDir>("mrp");
        Adapter(kBase);
        gWyxUdpHooks.MSRecUdpCallBack = [](char *d, int n, uint32_t li, uint16_t lp, uint32_t fi,
                                           uint16_t fp) { MSRecUdpCallBack(d, n, li, lp, fi, fp); };
    }
    std::string F(const char *name) { return dir_->path().string() + "/" + name; }
    // tshark on loopback for the termination's port; returns once it captures.
    std::unique_ptr<Child> Sniff(double seconds)
    {
        // Each capture overwrites cap.pcap, but the log gets a new number: an old log could still
        // hold "Capturing on" and end the wait below too early. That text comes on standard error,
        // hence the last argument.
        auto c = std::make_unique<Child>(
            std::vector<std::string>{"tshark", "-i", "lo", "-f", "udp port " + std::to_string(kBase), "-w",
                                     F("cap.pcap"), "-a",
                                     "duration:" + std::to_string(static_cast<int>(seconds))},
            F(("tshark" + std::to_string(++sniffs_) + ".log").c_str()), true);
        // Polls for about 5 s at most and then goes on even if the text never came; a failed
        // capture shows up later as missing rows.
        for (int i = 0; i < 100 && c->Text().find("Capturing on") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return c;
    }
    // "udp-length seq ts ssrc time" of every packet from our port.
    // Only ours to the peer: other programs on this machine may use 5004 too.
    std::vector<std::vector<double>> Wire(uint16_t peer)
    {
        // The port is dynamic to tshark, so -d has it decoded as RTP; otherwise the rtp fields
        // would be empty.
        std::string cmd =
            "tshark -r " + F("cap.pcap") + " -d udp.port==" + std::to_string(kBase) +
            ",rtp -Y 'udp.srcport==" + std::to_string(kBase) + " && udp.dstport==" + std::to_string(peer) +
            "' -T fields -e udp.length -e rtp.seq -e rtp.timestamp -e rtp.ssrc -e frame.time_relative "
            "-e data.data 2>/dev/null";
        std::vector<std::vector<double>> rows;
        FILE *p = popen(cmd.c_str(), "r");
        char line[4096];
        while (p != nullptr && std::fgets(line, sizeof line, p)) {
            std::istringstream in(line);
            std::vector<double> r;
            std::string f;
            // The SSRC is printed in hex, so 0x0000138c becomes 5004; the other columns are read
            // as decimal.
            while (in >> f)
                r.push_back(f.rfind("0x", 0) == 0 ? static_cast<double>(std::stoul(f, nullptr, 16))
                                                  : std::atof(f.c_str()));
            // Rows are indexed by column up to 4, so a line with fewer fields, such as a packet
            // not decoded as RTP, is left out.
            if (r.size() >= 5)
                rows.push_back(r);
        }
        if (p != nullptr)
            pclose(p);
        return rows;
    }
    // Sends n voice packets 20 ms apart, the tick following the clock, and
    // drains what the peer sent meanwhile.
    void Talk(MSTermStruct *t, int n)
    {
        for (int i = 0; i < n; ++i) {
            Capture(2);
            // Two ticks go with each 20 ms of sleep, so 20 packets take at least 400 ms, well
            // within the peer's 2 s.
            tickSet(tickGet() + 2);
            MSTermSendPCM(t);
            MSTermProUdp_10ms();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The peer has bound its socket.
    static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }
    std::unique_ptr<TempDir> dir_;
    int sniffs_ = 0;
};

// Counts the voice packets handed to the hook. It is global, so each test sets it to 0 before its
// traffic starts.
int g_voice = 0;
int Voice(MSTermStruct *, char *, int)
{
    return ++g_voice, 0;
}

} // namespace

// The capture starts before the peer and lasts 4 s against the peer's 2 s, so it covers the whole
// exchange. Both are waited for before their files are read.
TEST_F(PeerMediaTest, PcmuPacketsAsAPeerSeesThem)
{
    uint16_t peer = FreeLoopbackPort();
    auto cap = Sniff(4);
    MSTermStruct *t = Connect(peer, 0, 2);
    ASSERT_NE(t, nullptr);
    Child rp(
        {RTPPEER, "--local", "127.0.0.1:" + std::to_string(peer), "--remote", "127.0.0.1:5004", "--for", "2"},
        F("rtppeer.out"));
    Settle();
    Talk(t, 20);
    rp.Wait();
    cap->Wait();
    auto rows = Wire(peer);
    ASSERT_EQ(rows.size(), 20u) << rp.Text();
    for (size_t i = 0; i < rows.size(); ++i) {
        // udp.length includes the 8-byte UDP header. What is left is 12 bytes of RTP header and
        // 160 of PCMU, one byte per sample for 20 ms at 8000 Hz.
        EXPECT_EQ(rows[i][0] - 8, 172) << i;
        EXPECT_EQ(rows[i][3], 0x138C) << i;
        if (i > 0) {
            // Adding 65536 before the remainder allows for a wrap: from 65535 to 0 gives 0 - 65535
            // + 65536 = 1.
            EXPECT_EQ(static_cast<int>(rows[i][1] - rows[i - 1][1] + 65536) % 65536, 1) << i;
            EXPECT_EQ(rows[i][2] - rows[i - 1][2], 160) << i;
            EXPECT_NEAR(rows[i][4] - rows[i - 1][4], 0.020, 0.015) << i;
        }
    }
    std::string got = rp.Text();
    EXPECT_EQ(Count(got, " pt 0 marker 0 len 172 ok\n"), 20u) << got;
    EXPECT_NE(got.find("ssrc 5004 "), std::string::npos);
}

TEST_F(PeerMediaTest, SrtpBothWaysWithBothProfiles)
{
    struct {
        int profile;
        const char *suite;
        // The 172 bytes of plain RTP plus the authentication tag: 80 bits add 10 bytes for 182, 32
        // bits add 4 for 176.
        size_t bytes;
    } table[] = {{1, "80", 182}, {2, "32", 176}};
    for (const auto &c : table) {
        // Terminations and sockets are reset so that the second profile starts without the state
        // of the first.
        MSTermResetForTest();
        WyxUdpResetForTest();
        ASSERT_EQ(0, WyxUdpInit());
        uint16_t peer = FreeLoopbackPort();
        auto cap = Sniff(4);
        MSTermStruct *t = Connect(peer, 0, 2, c.profile);
        // rtppeer sends with its key and receives with ours.
        Child rp({RTPPEER, "--local", "127.0.0.1:" + std::to_string(peer), "--remote", "127.0.0.1:5004",
                  "--srtp", std::string(c.suite) + ":" + B64(kPeerKey) + ":" + B64(kOwnKey), "--send", "15",
                  "--for", "2"},
                 F("rtppeer.out"));
        // Cleared just before the call, so the "srtp create ok" looked for below must come from
        // it.
        ClearOut();
        MSDspSetSendRev(0);
        EXPECT_NE(Out().find("srtp create ok\n"), std::string::npos);
        gMSHooks.MSDspChnUdpCallBack = Voice;
        g_voice = 0;
        Settle();
        Talk(t, 20);
        // Takes what is still queued after Talk(), which drains only once per packet sent.
        for (int i = 0; i < 20; ++i)
            MSTermProUdp_10ms();
        rp.Wait();
        cap->Wait();
        auto rows = Wire(peer);
        ASSERT_EQ(rows.size(), 20u);
        EXPECT_EQ(rows[0][0] - 8, c.bytes);
        std::string got = rp.Text();
        EXPECT_EQ(Count(got, " ok\n"), 20u) << got;
        EXPECT_EQ(Count(got, "authfail"), 1u) << got; // the summary line only
        EXPECT_NE(got.find("authfail 0\n"), std::string::npos) << got;
        EXPECT_EQ(g_voice, 15);
        EXPECT_EQ(Out().find("srtp_unprotect err"), std::string::npos);
    }
}

TEST_F(PeerMediaTest, BadTagsAreDroppedAndHoldResumeAcrossAWrapKeepsAuthenticating)
{
    uint16_t peer = FreeLoopbackPort();
    // 30 letters and the closing NUL; B64() reads only the letters. The peer sends with this key
    // but still receives with ours, so only the inbound direction fails.
    unsigned char wrong[31] = "wrongwrongwrongwrongwrongwrong";
    MSTermStruct *t = Connect(peer, 0, 2, 1);
    MSDspSetSendRev(0);
    gMSHooks.MSDspChnUdpCallBack = Voice;
    g_voice = 0;
    ClearOut();
    Child rp({RTPPEER, "--local", "127.0.0.1:" + std::to_string(peer), "--remote", "127.0.0.1:5004", "--srtp",
              "80:" + B64(wrong) + ":" + B64(kOwnKey), "--send", "5", "--for", "2"},
             F("rtppeer.out"));
    Settle();
    // Ten packets from here carry the 16-bit sequence number past 65535 before the hold. SRTP
    // authenticates the rollover count too, so a resume that lost it would make the peer report
    // authfail for the second ten.
    t->SeqNum = 65530;
    Talk(t, 10);
    MSDspSetOnlyRev(0); // hold
    MSDspSetSendRev(0); // resume
    Talk(t, 10);
    for (int i = 0; i < 10; ++i)
        MSTermProUdp_10ms();
    rp.Wait();
    std::string got = rp.Text();
    EXPECT_EQ(Count(got, " ok\n"), 20u) << got;
    EXPECT_NE(got.find("authfail 0\n"), std::string::npos) << got;
    EXPECT_EQ(g_voice, 0);
    // One error for each of the five packets the peer sends, and none of them reaches Voice.
    EXPECT_EQ(Count(Out(), "aid 0 srtp_unprotect err code "), 5u) << Out();
}

TEST_F(PeerMediaTest, ForgedPacketsFarAheadLeaveEveryGenuineOneTaken)
{
    // Without a key a forger can still send the stream's SSRC with sequence
    // numbers ahead: a check of the number before the tag would follow it.
    for (int ahead : {300, 1000}) {
        SCOPED_TRACE(ahead);
        MSTermResetForTest();
        WyxUdpResetForTest();
        ASSERT_EQ(0, WyxUdpInit());
        uint16_t peer = FreeLoopbackPort();
        MSTermStruct *t = Connect(peer, 0, 2, 1);
        MSDspSetSendRev(0);
        gMSHooks.MSDspChnUdpCallBack = Voice;
        g_voice = 0;
        ClearOut();
        // --forge takes the distance ahead and the number of packets, here 40, which the peer's
        // "forged 40" line must confirm before the counts below mean anything.
        Child rp({RTPPEER, "--local", "127.0.0.1:" + std::to_string(peer), "--remote", "127.0.0.1:5004",
                  "--srtp", "80:" + B64(kPeerKey) + ":" + B64(kOwnKey), "--send", "50", "--forge",
                  std::to_string(ahead) + ":40", "--for", "1.5"},
                 F("rtppeer.out"));
        // Drained far faster than they come, so no queue trimming takes any.
        bool ended = false;
        // WNOHANG lets the draining go on while the peer runs. The loop allows at least 4 s for a
        // peer that ends after 1.5 s.
        for (int i = 0; i < 4000 && !ended; ++i) {
            ended = waitpid(rp.pid, nullptr, WNOHANG) == rp.pid;
            MSTermProUdp_10ms();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The loop has already reaped the child, so ~Child must not signal or wait for that pid
        // again.
        if (ended)
            rp.pid = -1;
        for (int i = 0; i < 200; ++i) {
            MSTermProUdp_10ms();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_NE(rp.Text().find("rtppeer: forged 40\n"), std::string::npos) << rp.Text();
        // All 50 genuine packets must arrive and the 40 errors must match the forged ones, so a
        // forged packet neither gets through nor costs a genuine one.
        EXPECT_EQ(g_voice, 50) << Out();
        EXPECT_EQ(Count(Out(), "aid 0 srtp_unprotect err code "), 40u);
        EXPECT_EQ(Out().find(" error(last seq "), std::string::npos) << Out();
        (void)t;
    }
}
