// Client side of the system-daemon channel. There is no reconnection: once
// the connect or a write has failed the channel stays down and every send
// returns 0.
#include "iNet/client/client.h"

#include "RTOS/midware/zv_log.h"
#include "RTOS/oss/vos/vos.h"
#include "host/paths.h"

#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

client_info_t client;

namespace {

std::atomic<int> old_cmd{0};
std::atomic<int> guard_seconds{0};
std::atomic<int> restart_calls{0};
std::atomic<int (*)(char *)> mac_hook{nullptr};

// Each line goes out in one call, so lines of different threads never mix.
int send_line(const char *line, int len)
{
    if (client.hand_pipe_flag.exchange(0) != 0) {
        zv_printf("CLIENT::Got SIGPIPE...\n");
        return 0;
    }
    ssize_t n = ::send(client.sock_fd.load(), line, len, MSG_NOSIGNAL);
    if (n <= 0) {
        client.connect_status.store(-1);
        zv_printf("Client::error with write len:%d\n", static_cast<int>(n));
        return static_cast<int>(n);
    }
    return static_cast<int>(n);
}

// Shell lines are built only from plain path words: no blank, quote,
// separator or expansion character can reach the daemon's shell.
bool is_plain_path(const char *s)
{
    if (s == nullptr || s[0] == '\0')
        return false;
    for (const char *p = s; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '/' || c == '.' || c == '_' || c == '-';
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

} // namespace

void client_set_mac_hook(int (*get_net_if_ethaddr)(char *buf))
{
    mac_hook.store(get_net_if_ethaddr);
}

int client_main(void)
{
    client_reset();
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    client.cmd.store(DAEMON_CMD_IDLE);
    if (fd < 0) {
        client.connect_status.store(-1);
        std::fprintf(stderr, "client create socket failed\n");
        return -1;
    }
    client.sock_fd.store(fd);

    std::string path = host::path(DAEMON_SOCKET_PATH);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    bool fits = path.size() < sizeof addr.sun_path;
    if (fits)
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (!fits || ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        client.connect_status.store(-1);
        std::fprintf(stderr, "connect to server failed!\n");
        ::close(fd);
        client.sock_fd.store(-1);
        ::unlink(path.c_str());
        return -1;
    }
    client.connect_status.store(1);

    char mac[32];
    mac_text(mac, sizeof mac);
    char line[DAEMON_LINE_MAX];
    int len = std::snprintf(line, sizeof line, "Send to Server:MAC:%s\r\n", mac);
    send_line(line, len);
    VOS_DelayTask(1000);
    send_cmd2server(DAEMON_CMD_HELLO);
    return 0;
}

int write_msg(unsigned code)
{
    if (client.connect_status.load() <= 0)
        return 0;
    char line[DAEMON_LINE_MAX];
    int len = std::snprintf(line, sizeof line, "Send to Server:%u\r\n", code);
    return send_line(line, len);
}

int write_msg_arg(unsigned code, const char *arg)
{
    if (client.connect_status.load() <= 0 || arg == nullptr)
        return 0;
    char line[DAEMON_LINE_MAX];
    int len = std::snprintf(line, sizeof line, "Send to Server:%u arg:%s \r\n", code, arg);
    // A cut line would hand the daemon half a command: send nothing.
    if (len < 0 || len >= static_cast<int>(sizeof line))
        return 0;
    return send_line(line, len);
}

int send_cmd2server(unsigned code)
{
    write_msg(code);
    return 0;
}

int process_msg(void)
{
    int fd = client.sock_fd.load();
    int waiting = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0)
        return 0;
    char buf[128] = {};
    ssize_t n = ::read(fd, buf, waiting < 127 ? waiting : 127);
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
    if (client.connect_status.load() != 1 || client.hand_pipe_flag.load() == 1)
        return;
    guard_seconds.fetch_add(1);
    int cmd = client.cmd.load();
    if (cmd != old_cmd.load()) {
        process_msg();
        guard_seconds.store(0);
        write_msg(static_cast<unsigned>(cmd));
        old_cmd.store(cmd);
    } else if (guard_seconds.load() > 1) {
        process_msg();
        guard_seconds.store(0);
        write_msg(static_cast<unsigned>(cmd));
    }
}

void perform_cmd_guard(void)
{
    ::prctl(PR_SET_NAME, "ExecCmdPro", 0, 0, 0);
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
    int fd = client.sock_fd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
    std::memset(client.name, 0, sizeof client.name);
    client.connect_status.store(0);
    client.cmd.store(0);
    client.hand_pipe_flag.store(0);
    client.restart_count = 0;
    client.content = nullptr;
    old_cmd.store(0);
    guard_seconds.store(0);
}
