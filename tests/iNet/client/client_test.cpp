// The daemon channel against a listening Unix socket in a temporary root.
#include "iNet/client/client.h"
#include "support/temp_dev_root.h"
#include "tar_make.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace
{

// Runs the client end of the daemon channel against a daemon that the fixture plays itself, on a
// Unix stream socket under a temporary root. connect_client binds the path, connects the client
// and accepts it, in that order and on one thread; a test then calls the guard step, the senders
// or process_msg and compares the lines that drain reads. The client is a global object, so the
// fixture resets it before and after each test. A call of the guard step stands for one second, so
// no test has to wait for the beat.
int test_mac(char *buf)
{
    std::snprintf(buf, 18, "00:0a:1b:2c:3d:4e");
    return 0;
}

class DaemonChannel : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        client_set_mac_hook(test_mac);
        client_reset();
    }
    void TearDown() override
    {
        client_reset();
        if (peer_ >= 0)
            ::close(peer_);
        if (listen_ >= 0)
            ::close(listen_);
    }
    void listen_daemon()
    {
        listen_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // bind creates this path and fails if something is already there, so a test that starts a
        // second daemon has to remove the old path first.
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", root_.file("/tmp/deamon").c_str());
        ASSERT_EQ(::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        ASSERT_EQ(::listen(listen_, 1), 0);
    }
    void connect_client()
    {
        listen_daemon();
        // The connect completes against the listen queue before anyone accepts, so client_main can
        // return on this same thread while its lines wait in the socket.
        ASSERT_EQ(client_main(), 0);
        accept_peer();
    }
    void accept_peer()
    {
        peer_ = ::accept(listen_, nullptr, nullptr);
        ASSERT_GE(peer_, 0);
        timeval tv{2, 0};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    // Everything the client has sent so far (waits up to wait_ms for the first byte).
    std::string drain(int wait_ms = 300)
    {
        timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
        ::setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string all;
        char buf[1024];
        ssize_t n;
        // Only the first read waits. Once something has come, the rest is taken without waiting
        // and the loop stops at an empty socket; a timeout or a closed client gives an empty
        // string.
        while ((n = ::recv(peer_, buf, sizeof buf, all.empty() ? 0 : MSG_DONTWAIT)) > 0)
            all.append(buf, n);
        return all;
    }

    TempDevRoot root_{"zvc", {"/tmp"}};
    int listen_ = -1;
    int peer_ = -1;
};

TEST_F(DaemonChannel, NoDaemonLeavesChannelDownKeepsThePathAndSaysWhatWasNotSent)
{
    std::ofstream(root_.file("/tmp/deamon")) << "stale"; // another's path: never removed
    EXPECT_EQ(client_main(), -1);
    EXPECT_EQ(client.connect_status.load(), -1);
    EXPECT_TRUE(fs::exists(root_.file("/tmp/deamon")));
    testing::internal::CaptureStdout();
    // A command that cannot go out returns 0 and leaves one log line with its number.
    EXPECT_EQ(send_cmd2server(DAEMON_CMD_RESTART_APP), 0);
    EXPECT_EQ(write_msg(DAEMON_CMD_REBOOT), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CLIENT::command 2000 not sent, deamon channel down\n"
                                                      "CLIENT::command 2001 not sent, deamon channel down\n");
}

TEST_F(DaemonChannel, DaemonStartedLaterIsReachedAtTheNextBeat)
{
    EXPECT_EQ(client_main(), -1);
    listen_daemon();
    perform_cmd_guard_step(); // second 1: the beat is every other second
    EXPECT_EQ(client.connect_status.load(), -1);
    perform_cmd_guard_step();
    ASSERT_EQ(client.connect_status.load(), 1);
    accept_peer();
    EXPECT_EQ(drain(), "Send to Server:MAC:00:0a:1b:2c:3d:4e\r\nSend to Server:1000\r\n");
    perform_cmd_guard_step();
    EXPECT_EQ(drain(), "Send to Server:1100\r\n");
}

TEST_F(DaemonChannel, ConnectSendsMacThenHelloASecondLater)
{
    auto t0 = std::chrono::steady_clock::now();
    connect_client();
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(drain(), "Send to Server:MAC:00:0a:1b:2c:3d:4e\r\nSend to Server:1000\r\n");
    // client_main itself spends the second between the two lines; the limit leaves 50 ms of
    // tolerance.
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_EQ(client.connect_status.load(), 1);
}

TEST_F(DaemonChannel, GuardSendsIdleAtOnceThenEveryOtherSecond)
{
    connect_client();
    drain();
    std::string sent;
    for (int second = 0; second < 6; ++second) {
        perform_cmd_guard_step();
        // Tagging each step with its number shows the silent ones too: steps 0, 2 and 4 send,
        // while 1, 3 and 5 leave nothing after the colon within 50 ms.
        sent += std::to_string(second) + ":" + drain(50) + "|";
    }
    EXPECT_EQ(sent,
              "0:Send to Server:1100\r\n|1:|2:Send to Server:1100\r\n|3:|4:Send to Server:1100\r\n|5:|");

    client.cmd.store(DAEMON_CMD_PROVISION_START); // a changed command goes out at once
    perform_cmd_guard_step();
    EXPECT_EQ(drain(), "Send to Server:3000\r\n");
}

TEST_F(DaemonChannel, RepliesAreReadAndOnlyTheFirstCounts)
{
    connect_client();
    drain();
    client.cmd.store(DAEMON_CMD_PROVISION_START);
    // The text ahead of the first mark is skipped, 3010 sets the command back to idle, and the
    // 2001 behind the second mark has no effect.
    std::string reply = "noise Server send to Client:3010 Server send to Client:2001";
    ASSERT_EQ(::send(peer_, reply.data(), reply.size(), 0), static_cast<ssize_t>(reply.size()));
    usleep(20000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(process_msg(), static_cast<int>(reply.size()));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(client.cmd.load(), DAEMON_CMD_IDLE);
    EXPECT_EQ(out, "-------------------------CLIENT::SERVER_READY_UPDATE_REPLY\n");
    EXPECT_EQ(process_msg(), 0); // nothing waiting

    // A mark at the very end of a full read has no code after it.
    client.cmd.store(DAEMON_CMD_PROVISION_START);
    // 105 filler characters and the 22 of the mark make 127, so a number could only begin past
    // what is read, and the command must stay as it was.
    std::string cut = std::string(127 - 22, 'x') + DAEMON_REPLY_MARK;
    ASSERT_EQ(::send(peer_, cut.data(), cut.size(), 0), 127);
    usleep(20000);
    EXPECT_EQ(process_msg(), 127);
    EXPECT_EQ(client.cmd.load(), DAEMON_CMD_PROVISION_START);
}

// A daemon that stops reading never holds a sender (the 10 ms scan among
// them): lines that do not fit are dropped and said so, and what the daemon
// reads later is whole lines only.
TEST_F(DaemonChannel, AStalledDaemonDropsLinesAndNeverBlocksASender)
{
    connect_client();
    drain();
    // The sender writes 20000 lines of 21 bytes, 420000 in all, far more than the two shrunken
    // buffers hold, so it is bound to meet a full socket.
    int small = 4096;
    ::setsockopt(client.sock_fd.load(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::atomic<bool> done{false};
    testing::internal::CaptureStdout();
    std::thread sender([&] {
        for (int i = 0; i < 20000; ++i)
            write_msg(DAEMON_CMD_REBOOT);
        done = true;
    });
    // Allows 1000 waits of 10 ms, about 10 s, before the sender counts as stuck.
    for (int i = 0; i < 1000 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The capture ends first, so that the failure text reaches the real output before the abort.
    if (!done) {
        testing::internal::GetCapturedStdout();
        ADD_FAILURE() << "a sender waits for the stalled daemon";
        std::abort(); // the sender cannot be joined
    }
    sender.join();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("CLIENT::command 2001 dropped, deamon not reading\n"));
    EXPECT_EQ(1, client.connect_status.load()); // the channel stays up
    std::string got = drain();
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(0, got.compare(got.size() - 2, 2, "\r\n")) << "a cut line";
    // The text is known to end in a line break, so find succeeds for every line. With a 21-byte
    // line at 0, end is 19, the digits start at 15 and the next line at 21.
    for (size_t at = 0, end; at < got.size(); at = end + 2) {
        end = got.find("\r\n", at);
        const std::string l = got.substr(at, end - at);
        ASSERT_TRUE(l.rfind("Send to Server:", 0) == 0 && l.size() > 15 &&
                    l.find_first_not_of("0123456789", 15) == std::string::npos)
            << l;
    }
    // Read again, the daemon gets the next line.
    EXPECT_GT(write_msg(DAEMON_CMD_REBOOT), 0);
    EXPECT_NE(std::string::npos, drain().find("Send to Server:2001\r\n"));
}

TEST_F(DaemonChannel, ArgumentLinesFitUpTo259CharactersAndLongerAreNotSent)
{
    connect_client();
    drain();
    std::string arg(DAEMON_ARG_MAX, 'a');
    // 15 for the prefix, 4 for the number, 5 for " arg:", 259 for the argument and 3 for the space
    // and line break make 286.
    EXPECT_EQ(write_msg_arg(DAEMON_CMD_SHELL, arg.c_str()), 286);
    EXPECT_EQ(drain(), "Send to Server:3050 arg:" + arg + " \r\n");
    std::string too_long(400, 'b');
    EXPECT_EQ(write_msg_arg(DAEMON_CMD_SHELL, too_long.c_str()), 0);
    EXPECT_EQ(drain(100), "");
}

TEST_F(DaemonChannel, ASigpipeFromElsewhereCostsNoMessage)
{
    connect_client();
    drain();
    // The handler is called directly, without a real signal. Its log line shows up in the capture
    // of a later write, so it is the sender that prints it, and the command still goes out.
    handle_pipe(SIGPIPE); // the channel's own sends never raise one
    perform_cmd_guard_step();
    EXPECT_EQ(drain(), "Send to Server:1100\r\n");
    handle_pipe(SIGPIPE);
    testing::internal::CaptureStdout();
    EXPECT_EQ(write_msg(DAEMON_CMD_PROVISION_END), 21);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CLIENT::Got SIGPIPE...\n");
    EXPECT_EQ(drain(), "Send to Server:3001\r\n");
}

TEST_F(DaemonChannel, RestartedDaemonGetsTheHeartbeatAgain)
{
    connect_client();
    drain();
    // The daemon goes away and a new one binds the same path.
    ::close(peer_);
    ::close(listen_);
    // Marks both as closed, so that TearDown does not close the same numbers again.
    peer_ = listen_ = -1;
    fs::remove(root_.file("/tmp/deamon"));
    listen_daemon();

    // One capture covers both writes, because either may be the one that finds the daemon gone;
    // after the second the channel must be down.
    testing::internal::CaptureStdout();
    int r1 = write_msg(DAEMON_CMD_REBOOT); // may still be taken by the kernel
    int r2 = write_msg(DAEMON_CMD_REBOOT);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r2, 0);
    EXPECT_EQ(client.connect_status.load(), -1);
    EXPECT_NE(out.find("Client::error with write len:"), std::string::npos) << out;
    EXPECT_NE(out.find("CLIENT::command 2001 not sent, deamon channel down\n"), std::string::npos) << out;
    (void)r1;

    // Within two beats (4 s) the guard is connected and beating again; the
    // reconnect is logged once.
    testing::internal::CaptureStdout();
    // The beat comes every other step, so two steps hold one whatever the count was before.
    perform_cmd_guard_step();
    perform_cmd_guard_step();
    ASSERT_EQ(client.connect_status.load(), 1);
    accept_peer();
    perform_cmd_guard_step();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "CLIENT::connected to deamon server again\n");
    EXPECT_EQ(drain(),
              "Send to Server:MAC:00:0a:1b:2c:3d:4e\r\nSend to Server:1000\r\nSend to Server:1100\r\n");
    EXPECT_EQ(write_msg(DAEMON_CMD_RESTART_APP), 21);
    EXPECT_EQ(drain(), "Send to Server:2000\r\n");
}

TEST_F(DaemonChannel, UnpackLineIsBuiltOnlyFromPlainPaths)
{
    connect_client();
    drain();
    std::ofstream(root_.file("/tmp/exp_res.tar"), std::ios::binary) << tar_make({{"a.png", '0', "x"}});
    EXPECT_EQ(untar_file("/tmp/", "/tmp/", "exp_res.tar"), 0);
    EXPECT_EQ(drain(), "Send to Server:3050 arg:cd /tmp/ && tar -xf exp_res.tar \r\n");
    // Each name holds something a shell or tar would not take as a plain file name: a separator, a
    // substitution, a space, a leading dash, or nothing at all.
    for (const char *bad : {"x; reboot", "$(id)", "a b", "-C/", "a`b`", "a|b", ""})
        EXPECT_EQ(untar_file("/tmp/", "/tmp/", bad), -1) << bad;
    // The archive name is the good one here, so it is the folder that gets refused.
    EXPECT_EQ(untar_file("/tmp/&&", "/tmp/", "exp_res.tar"), -1);
    EXPECT_EQ(drain(100), "");
}

TEST_F(DaemonChannel, AnArchiveThatFailsTheCheckIsNotSent)
{
    connect_client();
    drain();
    // An archive with a path out of the folder and one that cannot be read both give -1, and the
    // daemon gets no line for either.
    std::ofstream(root_.file("/tmp/exp_res.tar"), std::ios::binary) << tar_make({{"../x", '0', "x"}});
    EXPECT_EQ(untar_file("/tmp/", "/tmp/", "exp_res.tar"), -1);
    EXPECT_EQ(untar_file("/tmp/", "/tmp/", "missing.tar"), -1);
    EXPECT_EQ(drain(100), "");
}

} // namespace
