// fake_deamon: the stand-in for the device's system daemon.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: fake_deamon [--root DIR] [--log FILE] [--reply CODE]... [--max-seconds N]\n"
    "\n"
    "Stand-in for the device's system daemon, for running the program on a PC.\n"
    "Listens on <root>/tmp/deamon, records every line with a time stamp,\n"
    "answers in the daemon's reply format one reply at a time, and carries out\n"
    "only the file copy and archive unpacking forms, inside the device root.\n"
    "Nothing it receives ever reaches a shell.\n"
    "\n";

namespace fs = std::filesystem;

namespace
{

// Written by the signal handler and read by the main loop. The type is one that a handler may
// store to without tearing.
volatile sig_atomic_t g_stop = 0;
FILE *g_log = stdout;
fs::path g_root;
// Codes waiting to be sent, oldest first. Those from --reply are queued before the first client
// connects, and carry_out adds its own behind them.
std::deque<unsigned> g_replies;

// The handler only sets the flag, since little else is allowed in a signal handler. The main loop
// notices it after poll returns and then closes the sockets and removes the socket file itself.
void on_signal(int)
{
    g_stop = 1;
}

void record(const std::string &text)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    // Nanoseconds divided by 1000000 give the three-digit milliseconds, so 45600000 ns prints as
    // .045.
    std::fprintf(g_log, "%02d:%02d:%02d.%03ld %s\n", t.tm_hour, t.tm_min, t.tm_sec, ts.tv_nsec / 1000000,
                 text.c_str());
    // Flushing after each line lets a reader follow the log while the process runs, and keeps the
    // lines if it is killed.
    std::fflush(g_log);
}

// A device path ("/zvfs/x") inside the root, or empty when it could leave it.
fs::path map_path(const std::string &device_path)
{
    if (device_path.empty() || device_path[0] != '/')
        return {};
    fs::path p(device_path);
    // Whole path components are compared, so "/a/../b" is refused while "/a..b" passes.
    for (const auto &part : p)
        if (part == "..")
            return {};
    // The leading slash has to go first: joining an absolute path with the / operator would
    // replace g_root instead of extending it. With the root /r, "/zvfs/x" becomes /r/zvfs/x.
    return g_root / p.relative_path();
}

// Accepts letters, digits and the four characters / . _ - only, so blanks, quotes and shell
// operators are refused. A leading dash is refused too, because a command would take such a word
// for an option. The empty string fails, which lets do_untar read file[0] afterwards.
bool plain_word(const std::string &s)
{
    if (s.empty() || s[0] == '-')
        return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

// "cp SRC DST & "
bool do_copy(const std::string &arg)
{
    // The opening "cp " and the closing " & " take three characters each. The minimum of 6 keeps
    // them from overlapping and keeps size() - 6 below from wrapping round.
    if (arg.rfind("cp ", 0) != 0 || arg.size() < 6 || arg.compare(arg.size() - 3, 3, " & ") != 0)
        return false;
    std::string mid = arg.substr(3, arg.size() - 6);
    // The first blank divides source from destination: "cp /a /b & " leaves "/a /b", hence "/a"
    // and "/b". A further blank would end up in the destination, where plain_word refuses it.
    size_t sp = mid.find(' ');
    if (sp == std::string::npos)
        return false;
    std::string src = mid.substr(0, sp), dst = mid.substr(sp + 1);
    if (!plain_word(src) || !plain_word(dst))
        return false;
    fs::path from = map_path(src), to = map_path(dst);
    if (from.empty() || to.empty())
        return false;
    std::error_code ec;
    // As with cp, a destination that is an existing directory receives the file under its own
    // name.
    if (fs::is_directory(to, ec))
        to /= from.filename();
    fs::create_directories(to.parent_path(), ec);
    // This call sets ec afresh, so the log line below reports the copy and not the directory steps
    // before it.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    record(std::string(ec ? "COPY FAILED " : "COPIED ") + from.string() + " -> " + to.string());
    // True means the line had the copy form, even if the copy failed. Otherwise carry_out would go
    // on to try it as an unpack line and log it as refused.
    return true;
}

// "cd DIR && tar -xf FILE"
bool do_untar(const std::string &arg)
{
    const std::string head = "cd ", mid = " && tar -xf ";
    if (arg.rfind(head, 0) != 0)
        return false;
    // The text is cut around the middle part: "cd /tmp && tar -xf a.tar" gives the directory
    // "/tmp" and the file "a.tar".
    size_t m = arg.find(mid);
    if (m == std::string::npos)
        return false;
    std::string dir = arg.substr(head.size(), m - head.size());
    std::string file = arg.substr(m + mid.size());
    if (!plain_word(dir) || !plain_word(file))
        return false;
    fs::path d = map_path(dir);
    // An absolute archive name is mapped from the device root, a relative one is taken below the
    // directory, as it would be after a real cd.
    fs::path f = file[0] == '/' ? map_path(file) : (d.empty() ? fs::path() : d / file);
    // A relative name has not passed through map_path, so its dots are checked here. This is a
    // plain text search and also refuses a name such as "a..b".
    if (d.empty() || f.empty() || file.find("..") != std::string::npos)
        return false;
    // tar is started directly with each path as an argument of its own, and -C takes the place of
    // the cd. The two --no-same options keep the owners and exact modes stored in the archive from
    // being applied.
    pid_t pid = fork();
    if (pid == 0) {
        execlp("tar", "tar", "--no-same-owner", "--no-same-permissions", "-C", d.c_str(), "-xf", f.c_str(),
               static_cast<char *>(nullptr));
        // Reached only when tar could not be started. _exit leaves the child without flushing the
        // stdio buffers it inherited from the parent, and the nonzero status makes the parent log
        // a failure.
        _exit(127);
    }
    // The -1 remains when fork fails, so that case is logged as a failed unpack as well.
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    record(std::string(status == 0 ? "UNPACKED " : "UNPACK FAILED ") + f.string() + " in " + d.string());
    return true;
}

void carry_out(const std::string &line)
{
    const std::string prefix = "Send to Server:";
    if (line.rfind(prefix, 0) != 0)
        return;
    std::string body = line.substr(prefix.size());
    if (body.rfind("MAC:", 0) == 0)
        return;
    // The conversion stops at the first character that is no digit, so "3050 arg:cp ..." yields
    // 3050. Text without a number yields 0, which matches none of the codes below.
    unsigned code = static_cast<unsigned>(std::strtoul(body.c_str(), nullptr, 10));
    size_t a = body.find(" arg:");
    std::string arg;
    if (a != std::string::npos) {
        arg = body.substr(a + 5);
        if (!arg.empty() && arg.back() == ' ')
            arg.pop_back(); // the line format puts a blank after the argument
    }
    // A restart request queues 2001 as its answer. The same number received from a client is a
    // reboot request, which is only logged.
    if (code == 2000) {
        record("RESTART requested");
        g_replies.push_back(2001);
    } else if (code == 2001) {
        record("REBOOT requested");
    } else if (code == 3050) {
        // The unpack form is tried only if the copy form did not match, and the refusal is logged
        // only if neither did.
        if (!do_copy(arg) && !do_untar(arg))
            record("REFUSED shell line");
    }
}

// Every line may carry one waiting reply back.
void handle_line(int fd, const std::string &line)
{
    // The request is logged before it is carried out, so the log shows it ahead of its effects.
    // carry_out must come before the queue is looked at: a reply it adds can then go back for this
    // very line if nothing older is waiting.
    record(line);
    carry_out(line);
    if (!g_replies.empty()) {
        char reply[64];
        // The code is padded to four digits, so 7 is sent as 0007. The length n leaves out the
        // terminator, and no line end is sent.
        int n = std::snprintf(reply, sizeof reply, "Server send to Client:%04u", g_replies.front());
        g_replies.pop_front();
        // MSG_NOSIGNAL turns a vanished client into an error return. The code has already left the
        // queue, so it is not sent again to a later line, and REPLIED is logged only for a
        // complete send.
        if (send(fd, reply, n, MSG_NOSIGNAL) == n)
            record(std::string("REPLIED ") + reply);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    std::string root = "devroot", log_name;
    long max_seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (a == "--log" && i + 1 < argc)
            log_name = argv[++i];
        else if (a == "--reply" && i + 1 < argc)
            g_replies.push_back(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--max-seconds" && i + 1 < argc)
            max_seconds = std::strtol(argv[++i], nullptr, 10);
        else {
            return ToolUsage(kUsage);
        }
    }
    if (!log_name.empty()) {
        g_log = std::fopen(log_name.c_str(), "a");
        if (g_log == nullptr) {
            std::perror(log_name.c_str());
            return 1;
        }
    }
    std::error_code ec;
    g_root = fs::absolute(root, ec);
    fs::create_directories(g_root / "tmp", ec);
    std::string sock_path = (g_root / "tmp" / "deamon").string();

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison includes equality because the terminator needs a byte of sun_path too.
    if (sock_path.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "socket path too long: %s\n", sock_path.c_str());
        return 1;
    }
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A socket file left by an earlier run would make bind fail with the address in use, so it is
    // removed first.
    unlink(sock_path.c_str());
    if (lfd < 0 || bind(lfd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(lfd, 4) != 0) {
        std::perror("fake_deamon: listen");
        return 1;
    }
    struct sigaction sa {
    };
    sa.sa_handler = on_signal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    record("listening on " + sock_path);

    struct Conn {
        int fd;
        std::string buf;
    };
    std::vector<Conn> conns;
    auto start = std::chrono::steady_clock::now();
    while (!g_stop) {
        if (max_seconds > 0 && std::chrono::steady_clock::now() - start > std::chrono::seconds(max_seconds))
            break;
        // The list is rebuilt every round with the listener in slot 0, so slot i belongs to
        // conns[i - 1].
        std::vector<pollfd> pfds{{lfd, POLLIN, 0}};
        for (auto &c : conns)
            pfds.push_back({c.fd, POLLIN, 0});
        // The timeout of 200 ms brings the loop back to g_stop and the time limit even when no
        // client sends anything.
        int r = poll(pfds.data(), pfds.size(), 200);
        if (r < 0 && errno != EINTR)
            break;
        if (r <= 0)
            continue;
        if (pfds[0].revents & POLLIN) {
            int cfd = accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
            if (cfd >= 0) {
                // The new client has no slot in pfds yet. The loop below is bounded by
                // pfds.size(), so it is first read in the next round.
                conns.push_back({cfd, {}});
                record("client connected");
            }
        }
        for (size_t i = 1; i < pfds.size(); ++i) {
            // Hang-ups and errors are passed on to read as well, whose result of 0 or less then
            // closes the connection.
            if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Conn &c = conns[i - 1];
            char buf[512];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n <= 0) {
                record("client closed");
                close(c.fd);
                // The entry is only marked here, because erasing it inside the loop would shift
                // the pairing of slots and connections. erase_if drops it after the loop.
                c.fd = -1;
                continue;
            }
            // A stream read can end in the middle of a line or hold several. After "ab\r\ncd" the
            // line "ab" is handled, and "cd" waits in the buffer for its own line end.
            c.buf.append(buf, n);
            size_t e;
            while ((e = c.buf.find("\r\n")) != std::string::npos) {
                std::string line = c.buf.substr(0, e);
                c.buf.erase(0, e + 2);
                handle_line(c.fd, line);
            }
            if (c.buf.size() > 4096)
                c.buf.clear(); // no line is that long
        }
        std::erase_if(conns, [](const Conn &c) { return c.fd < 0; });
    }
    for (auto &c : conns)
        close(c.fd);
    close(lfd);
    unlink(sock_path.c_str());
    record("stopped");
    return 0;
}
