// Remote syslog client (BSD line format over UDP port 514) and the log
// upkeep thread. zv_syslog itself is declared in zv_log.h.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "RTOS/oss/vos/hook_slots.h"

constexpr int ZV_SYSLOG_PORT = 514;
constexpr int ZV_SYSLOG_LINE_MAX = 4096; // buffer; a line is at most 4,095 bytes with its zero
constexpr int ZV_SYSLOG_FACILITY_USER = 8;
constexpr int ZV_SYSLOG_TAG_MAX = 128;

// Start-up: log files, then the tag (no socket yet: no server is known).
int init_syslog_guard(void);
// Body of the thread "Syslog Task Start": names itself "SyslogPro" and runs
// both upkeep steps every 2 s under the global lock; never returns.
void syslog_guard(void);

// Builds the tag "[<device type><model>][<mac>] " and opens the log with it.
void open_syslog(void);
void pre_openlog(const char *ident, int logstat, int logfac);
void pre_closelog(void);
void pre_vsyslog(int pri, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));
void pre_syslog(int pri, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int pre_setlogmask(int pmask);
// Follows the configured server: reconnects on a change, stops on none.
void process_log2server(void);

// What the log needs of other subsystems. Each owner sets its hook when it
// starts; a hook left null reads as "nothing configured".
// clang-format off
#define ZV_SYSLOG_HOOKS_SLOTS(X) \
    X(server_ip, uint32_t(void)) /* CfgGetSyslogSerIP: host order, 0 = none */ \
    X(level, int(void)) /* CfgGetSyslogLevel: highest severity sent */ \
    X(device_type_text, const char *(void)) /* DeviceTypeStr */ \
    X(oem_type_text, const char *(void)) /* OEMTypeStr */ \
    X(mac_text, int(char *buf)) /* GetNetIfEthaddr: "00:0a:1b:2c:3d:4e" */ \
    X(all_chn_idle, int(void)) /* AllChnIsIdle: 1 = no call up */
HOOK_TABLE(zv_syslog_hooks_t, ZV_SYSLOG_HOOKS_SLOTS);
// clang-format on
// Replaces the hooks that are non-null in h.
void zv_syslog_set_hooks(const zv_syslog_hooks_t &h);
zv_syslog_hooks_t zv_syslog_get_hooks(void);

// Closes the socket and forgets the server (tests start from here).
void zv_syslog_reset(void);
// Whether a server is connected and lines go out.
bool zv_syslog_enabled(void);
