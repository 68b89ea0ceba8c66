// Channel to the system daemon: one Unix stream socket, one text line per
// command, a guard thread that keeps a heartbeat going, reads replies and
// connects again when the daemon was lost.
#pragma once

#include <atomic>

enum DaemonCmd : unsigned {
    DAEMON_CMD_HELLO = 1000,
    DAEMON_CMD_IDLE = 1100,
    DAEMON_CMD_RESTART_APP = 2000,
    DAEMON_CMD_REBOOT = 2001,
    DAEMON_CMD_PROVISION_START = 3000,
    DAEMON_CMD_PROVISION_END = 3001,
    DAEMON_CMD_CAPTURE_START = 3005,
    DAEMON_CMD_CAPTURE_STOP = 3006,
    DAEMON_CMD_CAPTURE_RESTART = 3007,
    DAEMON_CMD_VPN_START = 3008,
    DAEMON_CMD_VPN_STOP = 3009,
    DAEMON_CMD_VPN_UNPACK = 3010,
    DAEMON_CMD_ICMP_DISABLE = 3011,
    DAEMON_CMD_ICMP_ENABLE = 3012,
    DAEMON_CMD_HTTP_DISABLE = 3013,
    DAEMON_CMD_HTTP_ENABLE = 3014,
    DAEMON_CMD_TELNET_DISABLE = 3015,
    DAEMON_CMD_TELNET_ENABLE = 3016,
    DAEMON_CMD_FTP_DISABLE = 3017,
    DAEMON_CMD_FTP_ENABLE = 3018,
    DAEMON_CMD_WAN_RELINK_DHCP = 3019,
    DAEMON_CMD_WAN_RELINK_8021X = 3020,
    DAEMON_CMD_SHELL = 3050,
};

// Reply codes are a number space of their own.
enum DaemonReply : unsigned {
    SERVER_RESTART_REPLY = 2001,
    SERVER_READY_UPDATE_REPLY = 3010,
    SERVER_UPDATE_DONE_REPLY = 3011,
};

constexpr char DAEMON_SOCKET_PATH[] = "/tmp/deamon";
constexpr char DAEMON_REPLY_MARK[] = "Server send to Client:";
constexpr int DAEMON_LINE_MAX = 288; // buffer, with the terminating zero
constexpr int DAEMON_ARG_MAX = 259;

struct client_info_t {
    char name[32];
    std::atomic<int> sock_fd{-1};
    std::atomic<int> connect_status; // 1 connected, -1 failed or lost, 0 not tried
    std::atomic<int> cmd;            // repeated by the guard thread
    std::atomic<int> hand_pipe_flag; // set by SIGPIPE, noted and cleared by the next send
    int restart_count;
    void *content;
};

extern client_info_t client;

int client_main(void);
int send_cmd2server(unsigned code);
int write_msg(unsigned code);
int write_msg_arg(unsigned code, const char *arg);
int process_msg(void);
// Body of the thread "Guard_voip_Start"; names itself "ExecCmdPro".
void perform_cmd_guard(void);
// One pass of the guard: call once a second. While the channel is down it
// tries to connect every other pass.
void perform_cmd_guard_step(void);
// Safe in a signal handler.
void handle_pipe(int sig);
int untar_file(const char *src_dir, const char *dst_dir, const char *file);
void test_restart(void);

// GetNetIfEthaddr of the network supervision, set when it starts.
void client_set_mac_hook(int (*get_net_if_ethaddr)(char *buf));

// Closes the socket and forgets the channel (tests start from here).
void client_reset(void);
