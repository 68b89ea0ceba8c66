// A 6 MB download over the TFTP and FTP clients on loopback, in turns with
// curl fetching the same file from the same server (in.tftpd of tftpd-hpa
// and vsftpd, started here on free loopback ports). curl's figure is the
// transfer time it reports itself, without its start.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RTOS/midware/img_buf.h"
#include "download_bench.h"
#include "iNet/ftpc/ftpc.h"
#include "iNet/tftpc/tftpc.h"
#include "support/loopback.h"
#include "support/temp_dev_root.h"

namespace
{

using namespace download_bench;

// Runs the device's TFTP and FTP clients against real servers started as child processes. Each
// benchmark makes a Served with the file to send, picks a free port, spawns the server and checks
// that it is still running. CompareWithCurl then alternates the device's client with curl on the
// same file, and the Served destructor stops the server on every way out.
pid_t Spawn(std::vector<std::string> args, bool quiet = true)
{
    // The pointers refer to the strings in args, which is this function's own copy and outlives
    // the spawn call.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (quiet) {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The check matters because kill with -1 would signal every process it may reach. Waiting
// afterwards reaps the child.
void Stop(pid_t pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

struct Served {
    TempDir dir{"zbd"};
    pid_t pid = -1;
    std::uint16_t port = 0;
    Served()
    {
        // The servers run as unprivileged users: the folder must be open to them.
        chmod(dir.path().c_str(), 0755);
        std::ofstream(dir.path() / "f.bin", std::ios::binary) << FileBody();
    }
    // The body runs before the members are destroyed, so the server has ended by the time dir goes
    // away.
    ~Served() { Stop(pid); }
};

void BM_TftpGet(benchmark::State &state)
{
    Served s;
    s.port = FreeLoopbackPort(SOCK_DGRAM);
    // -L keeps in.tftpd in the foreground, so the spawned pid stays that of the server and can be
    // checked and stopped.
    s.pid = Spawn({"in.tftpd", "-L", "-s", s.dir.str(), "-a", "127.0.0.1:" + std::to_string(s.port)});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // With WNOHANG, waitpid gives 0 while the child runs and something else once it has exited,
    // for example because the port was refused. The pid is tested first, since waitpid on -1 would
    // ask about any child.
    if (s.pid < 0 || waitpid(s.pid, nullptr, WNOHANG) != 0) {
        state.SkipWithError("in.tftpd does not run (tftpd-hpa)");
        return;
    }
    CompareWithCurl(state,
                    [&] {
                        // A download counts as good only if the client returns the full 6291456
                        // bytes.
                        return boot_tftp_url("127.0.0.1", s.port, reinterpret_cast<char *>(ImageBuffer),
                                             "f.bin") == static_cast<int>(kFile);
                    },
                    {"tftp://127.0.0.1:" + std::to_string(s.port) + "/f.bin"});
}

void BM_FtpGet(benchmark::State &state)
{
    Served s;
    s.port = FreeLoopbackPort(SOCK_STREAM);
    const auto conf = s.dir.path() / "vsftpd.conf";
    {
        // The inner block closes the stream, so the settings are on disk before vsftpd reads them.
        std::ofstream c(conf);
        // background=NO plays the part of -L above: the server must not detach from the pid held
        // here.
        c << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << s.port
          << "\nbackground=NO\nanonymous_enable=YES\nanon_root=" << s.dir.str()
          << "\nno_anon_password=YES\nlocal_enable=NO\nwrite_enable=NO\nseccomp_sandbox=NO\n"
             "secure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\n";
    }
    chmod(conf.c_str(), 0600);
    s.pid = Spawn({"vsftpd", conf.string()});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (s.pid < 0 || waitpid(s.pid, nullptr, WNOHANG) != 0) {
        state.SkipWithError("vsftpd does not run");
        return;
    }
    // Silences the FTP client's debug output for the timed loop; it is set to 7 after it.
    ftplDebug = 0;
    CompareWithCurl(state,
                    [&] {
                        std::uint16_t connect = 0;
                        return FTPGetFile("127.0.0.1", 0, s.port, "", "f.bin",
                                          reinterpret_cast<char *>(ImageBuffer),
                                          &connect) == static_cast<int>(kFile);
                    },
                    {"ftp://127.0.0.1:" + std::to_string(s.port) + "/f.bin"});
    ftplDebug = 7;
}

// Manual time takes the figure CompareWithCurl sets for the device's client, so curl's turns do
// not add to it.
BENCHMARK(BM_TftpGet)
    ->Name("tftpc_vs_curl/get_file/6MB")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_FtpGet)
    ->Name("ftpc_vs_curl/get_file/6MB")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30);

} // namespace
