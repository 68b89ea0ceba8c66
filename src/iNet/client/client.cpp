// Client side of the system-daemon channel. A failed send marks the channel
// lost; the guard thread then connects again at its heartbeat (every 2 s)
// and resumes, so a restarted daemon is heard from again. A SIGPIPE is only
// noted: the channel's own sends never raise one.
#include "RTOS/oss/vos/hook_slots.h"
#include "iNet/client/client.h"
#include "iNet/client/tar_check.h"

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos.h"
#include "host/paths.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

client_info_t client;

namespace
{

std::atomic<int> old_cmd{0};
std::atomic<int> guard_seconds{0};
std::atomic<int> restart_calls{0};
std::atomic<int (*)(char *)> mac_hook{nullptr};
HOOK_LOOSE_REPORT(mac_hook);
// Set once client_main ran: from then on the guard keeps the channel up.
std::atomic<bool> channel_wanted{false};
// Guards the socket against a reconnect closing it under a sender (a
// closed descriptor can be reused by any other open).
std::mutex chan_lock;

// The longest a sender waits for the rest of a line the daemon's buffer cut:
// the 10 ms scan and the processes send here.
constexpr int kLineRestMs = 20;

enum class Sent { Whole, Dropped, Lost, Down };

// Each line goes out in one call, so lines of different threads never mix.
// Never waits on a daemon that stopped reading: a full channel drops the
// line; a line cut by it gets kLineRestMs for its rest, else the channel is
// marked lost (a cut line would run into the next one). Under chan_lock,
// which logs nothing (a log hook may take a lock of its own).
Sent send_line_locked(const char *line, int len, int *sentOut)
{
    *sentOut = 0;
    int fd = client.sock_fd.load();
    if (fd < 0) {
        client.connect_status.store(-1);
        return Sent::Lost;
    }
    ssize_t n = ::send(fd, line, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return Sent::Dropped;
    int sent = n > 0 ? static_cast<int>(n) : 0;
    for (int waited = 0; n > 0 && sent < len && waited < kLineRestMs; ++waited) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1) <= 0)
            continue;
        n = ::send(fd, line + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
            sent += static_cast<int>(n);
        else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            break;
    }
    *sentOut = sent;
    if (sent < len) {
        client.connect_status.store(-1);
        return Sent::Lost;
    }
    return Sent::Whole;
}

// Sends under chan_lock, then says what happened.
Sent send_line(const char *line, int len, int *sentOut)
{
    *sentOut = 0;
    Sent r = Sent::Down;
    {
        std::lock_guard<std::mutex> g(chan_lock);
        if (client.connect_status.load() == 1)
            r = send_line_locked(line, len, sentOut);
    }
    if (client.hand_pipe_flag.exchange(0) != 0)
        zv_printf("CLIENT::Got SIGPIPE...\n");
    if (r == Sent::Lost)
        zv_printf("Client::error with write len:%d\n", *sentOut);
    return r;
}

// A line that could not go out is said so, never taken as sent.
int send_cmd_line(unsigned code, const char *line, int len)
{
    int sent = 0;
    switch (send_line(line, len, &sent)) {
    case Sent::Whole:
        return sent;
    case Sent::Dropped:
        zv_printf("CLIENT::command %u dropped, deamon not reading\n", code);
        return 0;
    default:
        zv_printf("CLIENT::command %u not sent, deamon channel down\n", code);
        return 0;
    }
}

void close_locked()
{
    int fd = client.sock_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

// Under chan_lock. Never removes the path: it belongs to the daemon.
int connect_locked()
{
    close_locked();
    // Non-blocking: a daemon that stopped accepting fails the connect (tried
    // again at the next beat) instead of holding chan_lock.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    std::string path = host::path(DAEMON_SOCKET_PATH);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return -2;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -2;
    }
    client.sock_fd.store(fd);
    client.connect_status.store(1);
    return 0;
}

// Shell lines are built only from plain path words: no blank, quote,
// separator or expansion character can reach the daemon's shell.
bool is_plain_path(const char *s)
{
    if (s == nullptr || s[0] == '\0')
        return false;
    for (const char *p = s; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                  c == '.' || c == '_' || c == '-';
        if (!ok)
            return false;
    }
    return s[0] != '-';
}

void mac_text(char *buf, size_t size)
{
    std::snprintf(buf, size, "00:00:00:00:00:00");
    if (int (*m)(char *) = mac_hook.load(); m != nullptr) {
        char tmp[32] = {};
        if (m(tmp) == 0)
            std::snprintf(buf, size, "%s", tmp);
    }
}

// The first lines of an exchange: the MAC line, then (after wait_ms) hello.
void greet(int wait_ms)
{
    char mac[32];
    mac_text(mac, sizeof mac);
    char line[DAEMON_LINE_MAX];
    int len = std::snprintf(line, sizeof line, "Send to Server:MAC:%s\r\n", mac);
    int sent = 0;
    send_line(line, len, &sent);
    if (wait_ms > 0)
        VOS_DelayTask(wait_ms);
    send_cmd2server(DAEMON_CMD_HELLO);
}

// The guard's beat while the channel is down: one connect attempt.
void reconnect(void)
{
    int r;
    {
        std::lock_guard<std::mutex> g(chan_lock);
        r = connect_locked();
    }
    if (r != 0)
        return;
    zv_printf("CLIENT::connected to deamon server again\n");
    greet(0);
    old_cmd.store(0); // the current command goes out at once
}

} // namespace

void client_set_mac_hook(int (*get_net_if_ethaddr)(char *buf))
{
    mac_hook.store(get_net_if_ethaddr);
}

int client_main(void)
{
    client_reset();
    client.cmd.store(DAEMON_CMD_IDLE);
    channel_wanted.store(true);
    int r;
    {
        std::lock_guard<std::mutex> g(chan_lock);
        r = connect_locked();
    }
    if (r != 0) {
        client.connect_status.store(-1);
        std::fprintf(stderr, r == -1 ? "client create socket failed\n" : "connect to server failed!\n");
        return -1;
    }
    greet(1000);
    return 0;
}

int write_msg(unsigned code)
{
    char line[DAEMON_LINE_MAX];
    int len = std::snprintf(line, sizeof line, "Send to Server:%u\r\n", code);
    return send_cmd_line(code, line, len);
}

int write_msg_arg(unsigned code, const char *arg)
{
    if (arg == nullptr)
        return 0;
    char line[DAEMON_LINE_MAX];
    int len = std::snprintf(line, sizeof line, "Send to Server:%u arg:%s \r\n", code, arg);
    // A cut line would hand the daemon half a command: send nothing.
    if (len < 0 || len >= static_cast<int>(sizeof line)) {
        zv_printf("CLIENT::command %u not sent, argument too long\n", code);
        return 0;
    }
    return send_cmd_line(code, line, len);
}

int send_cmd2server(unsigned code)
{
    write_msg(code);
    return 0;
}

int process_msg(void)
{
    char buf[128] = {};
    ssize_t n = 0;
    {
        std::lock_guard<std::mutex> g(chan_lock); // no log under it
        int fd = client.sock_fd.load();
        int waiting = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
            return 0;
        n = ::read(fd, buf, waiting < 127 ? waiting : 127);
    }
    if (n <= 0)
        return 0;
    const char *mark = std::strstr(buf, DAEMON_REPLY_MARK);
    if (mark == nullptr)
        return static_cast<int>(n);
    // The code may be cut off at the end of what was read.
    const char *code = mark + sizeof DAEMON_REPLY_MARK - 1;
    char code_text[5] = {};
    std::memcpy(code_text, code, strnlen(code, 4));
    switch (std::atoi(code_text)) {
    case SERVER_RESTART_REPLY:
        zv_printf("-------------------------CLIENT::SERVER_RESTART_REPLY\n");
        break;
    case SERVER_READY_UPDATE_REPLY:
        zv_printf("-------------------------CLIENT::SERVER_READY_UPDATE_REPLY\n");
        client.cmd.store(DAEMON_CMD_IDLE);
        break;
    case SERVER_UPDATE_DONE_REPLY:
        zv_printf("-------------------------CLIENT::SERVER_UPDATE_DONE_REPLY\n");
        client.cmd.store(DAEMON_CMD_IDLE);
        break;
    default:
        break;
    }
    return static_cast<int>(n);
}

void perform_cmd_guard_step(void)
{
    if (!channel_wanted.load())
        return;
    int seconds = guard_seconds.fetch_add(1) + 1;
    if (client.connect_status.load() != 1) {
        // Down: one connect attempt per heartbeat.
        if (seconds > 1) {
            guard_seconds.store(0);
            reconnect();
        }
        return;
    }
    int cmd = client.cmd.load();
    if (cmd != old_cmd.load() || seconds > 1) {
        process_msg();
        guard_seconds.store(0);
        old_cmd.store(cmd);
        // A lost daemon is tried again at once: a restarted one is heard
        // from without waiting a further beat.
        if (write_msg(static_cast<unsigned>(cmd)) <= 0)
            reconnect();
    }
}

void perform_cmd_guard(void)
{
    OSS_SetThreadName("ExecCmdPro");
    for (;;) {
        perform_cmd_guard_step();
        VOS_DelayTask(1000);
    }
}

void handle_pipe(int)
{
    client.hand_pipe_flag.store(1);
}

int untar_file(const char *src_dir, const char *, const char *file)
{
    if (!is_plain_path(src_dir) || !is_plain_path(file))
        return -1;
    char arg[DAEMON_ARG_MAX + 1];
    int len = std::snprintf(arg, sizeof arg, "cd %s && tar -xf %s", src_dir, file);
    if (len < 0 || len >= static_cast<int>(sizeof arg))
        return -1;
    // The daemon unpacks as root: the archive is checked before it is asked to.
    std::string archive = file[0] == '/' ? std::string(file) : std::string(src_dir) + "/" + file;
    if (tar_check_file(archive.c_str()) != 0)
        return -1;
    write_msg_arg(DAEMON_CMD_SHELL, arg);
    return 0;
}

void test_restart(void)
{
    if (restart_calls.fetch_add(1) + 1 > 600) {
        restart_calls.store(0);
        send_cmd2server(DAEMON_CMD_RESTART_APP);
    }
}

void client_reset(void)
{
    std::lock_guard<std::mutex> g(chan_lock);
    close_locked();
    channel_wanted.store(false);
    std::memset(client.name, 0, sizeof client.name);
    client.connect_status.store(0);
    client.cmd.store(0);
    client.hand_pipe_flag.store(0);
    client.restart_count = 0;
    client.content = nullptr;
    old_cmd.store(0);
    guard_seconds.store(0);
}
