// Remote syslog client. One UDP socket, connected to the configured server;
// every line is one datagram ending in a zero byte.
#include "RTOS/midware/zv_syslog.h"

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_logfile.h"
#include "RTOS/oss/vos/vos_port.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/net_map.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace
{

// Sends log lines to a remote syslog server over one connected UDP socket. syslog_guard polls the
// server address through a hook; when it changes, process_log2server closes the old socket and
// open_syslog builds the tag and connects. zv_syslog drops lines until a connect has succeeded,
// filters by level and passes the rest to pre_vsyslog, which builds header and text in one buffer
// and sends it. mylock guards the socket, tag and mask, while atomics carry the address, level and
// enabled flag between threads.
constexpr int LOG_FACMASK = 0x3F8;
constexpr int LOG_PRIMASK = 0x07;
constexpr int LOG_PID = 0x01;
constexpr int LOG_NDELAY = 0x08;
constexpr int LOG_PERROR = 0x20;
constexpr int TAG_OVERRUN_LIMIT = 4031;
constexpr char TRUNCATED[] = "[truncated] ";
constexpr int TRUNCATED_LEN = sizeof TRUNCATED - 1;

// Remote log state, guarded by mylock.
std::mutex mylock;
int LogFile = -1;
int connected = 0;
int LogStat = 0;
char LogTag[ZV_SYSLOG_TAG_MAX] = "syslog";
int LogFacility = ZV_SYSLOG_FACILITY_USER;
int LogMask = 0xFF;
sockaddr_in syslogServer{};
uint16_t SyslogPort = ZV_SYSLOG_PORT;

// Read without mylock by zv_syslog and the upkeep.
std::atomic<uint32_t> SyslogSerIP{0};
std::atomic<int> syslogLevel{0};
std::atomic<bool> enabledNet{false};

// Each hook is loaded once into a local before use, so the null test and the call see the same
// pointer even if it is replaced meanwhile.
std::atomic<uint32_t (*)(void)> hook_server{nullptr};
std::atomic<int (*)(void)> hook_level{nullptr};
std::atomic<const char *(*)(void)> hook_devtype{nullptr};
std::atomic<const char *(*)(void)> hook_oem{nullptr};
std::atomic<int (*)(char *)> hook_mac{nullptr};
std::atomic<int (*)(void)> hook_idle{nullptr};

void print_errno(const char *what, int err)
{
    zv_printf("%s: %s\n", what, std::strerror(err));
}

void copy_tag(const char *ident)
{
    std::snprintf(LogTag, sizeof LogTag, "%s", ident);
}

// Caller holds mylock.
void openlog_intern(const char *ident, int logstat, int logfac)
{
    // pre_vsyslog passes LogTag itself to reopen with the current tag; copying it onto itself
    // would be an overlapping snprintf, which is undefined.
    if (ident != nullptr && ident[0] != '\0' && ident != LogTag)
        copy_tag(ident);
    LogStat = logstat;
    // Zero, or bits outside the facility mask, keep the present facility.
    if (logfac != 0 && (logfac & ~LOG_FACMASK) == 0)
        LogFacility = logfac;
    SyslogPort = ZV_SYSLOG_PORT;

    uint32_t server = SyslogSerIP.load();
    // With a socket already open only the tag, options and facility change; a new server needs
    // closelog_intern first.
    if (LogFile != -1 || server == 0)
        return;
    LogFile = host::net_udp_socket();
    if (LogFile < 0) {
        print_errno("Socket could not be created:", errno);
        LogFile = -1;
        connected = 0;
        return;
    }
    ::fcntl(LogFile, F_SETFL, ::fcntl(LogFile, F_GETFL) | O_NONBLOCK);
    std::memset(&syslogServer, 0, sizeof syslogServer);
    syslogServer.sin_family = AF_INET;
    syslogServer.sin_port = htons(SyslogPort);
    syslogServer.sin_addr.s_addr = htonl(server);
    // Connecting fixes the destination, so send needs no address.
    if (host::net_connect(LogFile, server, SyslogPort) != 0) {
        connected = 0;
        print_errno("SYSLOG: connect fail", errno);
        ::close(LogFile);
        LogFile = -1;
        return;
    }
    connected = 1;
    // The one place that enables zv_syslog.
    enabledNet.store(true);
}

// Caller holds mylock.
void closelog_intern(bool reset)
{
    if (LogFile != -1)
        ::close(LogFile);
    LogFile = -1;
    connected = 0;
    if (reset) {
        LogStat = 0;
        copy_tag("syslog");
        LogFacility = ZV_SYSLOG_FACILITY_USER;
        LogMask = 0xFF;
    }
}

// Writes the text part of the line at p (room bytes up to the buffer's end)
// and returns the line's length without its zero byte. A text that does not
// fit is cut and marked; the line and its zero then fill all but the
// buffer's last byte.
int format_text(char *buf, char *p, int room, const char *fmt, va_list ap)
{
    const int start = static_cast<int>(p - buf);
    const int max_len = ZV_SYSLOG_LINE_MAX - 2;
    // Gives strnlen below an end to find if vsnprintf fails before writing anything.
    p[0] = '\0';
    int n = std::vsnprintf(p, room, fmt, ap);
    if (n >= 0 && start + n <= max_len)
        return start + n;

    int end = max_len;
    // After a format error, whatever text was produced is kept behind the marker.
    if (n < 0) {
        int len = static_cast<int>(strnlen(p, room));
        if (start + TRUNCATED_LEN + len < end)
            end = start + TRUNCATED_LEN + len;
    }
    // The marker takes 12 characters, so with the text starting at 40 a cut line keeps
    // ZV_SYSLOG_LINE_MAX - 54 characters of it. Source and target overlap, hence memmove.
    int keep = end - start - TRUNCATED_LEN;
    if (keep > 0)
        std::memmove(p + TRUNCATED_LEN, p, keep);
    std::memcpy(p, TRUNCATED, TRUNCATED_LEN);
    buf[end] = '\0';
    return end;
}

} // namespace

void pre_openlog(const char *ident, int logstat, int logfac)
{
    std::lock_guard<std::mutex> g(mylock);
    openlog_intern(ident, logstat, logfac);
}

// Also restores the default tag, facility and mask; a later pre_vsyslog reopens with the tag
// "syslog".
void pre_closelog(void)
{
    std::lock_guard<std::mutex> g(mylock);
    closelog_intern(true);
}

// A mask of 0 changes nothing and just reads the current one.
int pre_setlogmask(int pmask)
{
    std::lock_guard<std::mutex> g(mylock);
    int old = LogMask;
    if (pmask != 0)
        LogMask = pmask;
    return old;
}

void pre_vsyslog(int pri, const char *fmt, va_list ap)
{
    // SIGPIPE is left alone: a datagram send never raises it.
    int saved_errno = errno;
    std::lock_guard<std::mutex> g(mylock);

    // The low three bits of pri pick a mask bit: with mask 0x0F, severity 3 passes and 4 is
    // dropped. Bits above the facility field, such as 1024, reject the line.
    if ((LogMask & (1 << (pri & LOG_PRIMASK))) == 0 || (pri & ~(LOG_PRIMASK | LOG_FACMASK)) != 0) {
        errno = saved_errno;
        return;
    }
    if (LogFile < 0 && !connected)
        openlog_intern(LogTag, LogStat | LOG_NDELAY, 0);
    // A pri of 3 gets the default facility; 19 (16 + 3) keeps its own.
    if ((pri & LOG_FACMASK) == 0)
        pri |= LogFacility;

    char buf[ZV_SYSLOG_LINE_MAX];
    time_t now = std::time(nullptr);
    char ctext[32];
    ctime_r(&now, ctext);
    // Skipping 4 characters drops the weekday, and the limit of 15 keeps month, day and time
    // without year and newline.
    int len = std::snprintf(buf, sizeof buf, "<%d>%.15s ", pri, ctext + 4);
    // snprintf returns the uncut length, so len is a valid offset only while the pieces fit; an
    // oversized tag is therefore replaced.
    const char *tag = std::strlen(LogTag) > TAG_OVERRUN_LIMIT ? "<BUFFER OVERRUN ATTEMPT>" : LogTag;
    len += std::snprintf(buf + len, sizeof buf - len, "%s", tag);
    if (LogStat & LOG_PID)
        len += std::snprintf(buf + len, sizeof buf - len, "[%d]", static_cast<int>(::getpid()));
    if (tag[0] != '\0')
        len += std::snprintf(buf + len, sizeof buf - len, ": ");

    errno = saved_errno; // %m in the caller's format sees the caller's error
    len = format_text(buf, buf + len, static_cast<int>(sizeof buf) - len, fmt, ap);

    if (LogStat & LOG_PERROR) {
        // Best effort: a failed copy to standard error loses nothing else.
        if (::write(STDERR_FILENO, buf, len) >= 0)
            (void)!::write(STDERR_FILENO, "\n", 1);
    }
    for (;;) {
        // The extra byte is the closing zero. A full buffer or an interrupted call repeats the
        // send at once; other errors are printed and the line is dropped.
        ssize_t r = ::send(LogFile, buf, len + 1, MSG_NOSIGNAL);
        if (r >= 0)
            break;
        if (errno == EAGAIN || errno == EINTR)
            continue;
        print_errno("SYSLOG: sendto", errno);
        break;
    }
    errno = saved_errno;
}

void pre_syslog(int pri, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pre_vsyslog(pri, fmt, ap);
    va_end(ap);
}

int zv_syslog(int pri, const char *fmt, ...)
{
    if (!enabledNet.load())
        return 0;
    int (*level)(void) = hook_level.load();
    syslogLevel.store(level != nullptr ? level() : 0);
    // The whole pri is compared, facility included: at level 4, 3 passes but 11 (8 + 3) does not.
    // Without a level hook the limit is 0.
    if (pri <= syslogLevel.load()) {
        va_list ap;
        va_start(ap, fmt);
        pre_vsyslog(pri, fmt, ap);
        va_end(ap);
    }
    return 0;
}

void open_syslog(void)
{
    char mac[32] = "00:00:00:00:00:00";
    // The hook gets no size, so its text must fit 32 bytes with the zero. On failure the default
    // is written again, as the hook may have left part of a text.
    if (int (*m)(char *) = hook_mac.load(); m != nullptr && m(mac) != 0)
        std::snprintf(mac, sizeof mac, "00:00:00:00:00:00");
    const char *(*dt)(void) = hook_devtype.load();
    const char *(*oem)(void) = hook_oem.load();
    const char *dts = dt != nullptr ? dt() : "";
    const char *oems = oem != nullptr ? oem() : "";
    char tagbuf[ZV_SYSLOG_TAG_MAX];
    std::snprintf(tagbuf, sizeof tagbuf, "[%s%s][%s] ", dts ? dts : "", oems ? oems : "", mac);
    // Option value 2 has neither the LOG_PID nor the LOG_PERROR bit, so lines carry no process
    // number and are not copied to standard error.
    pre_openlog(tagbuf, 2, ZV_SYSLOG_FACILITY_USER);
}

void process_log2server(void)
{
    uint32_t (*srv)(void) = hook_server.load();
    uint32_t ip = srv != nullptr ? srv() : 0;
    // The socket stays open here. A returning address differs from the stored 0, so the code below
    // then closes it and connects anew.
    if (ip == 0) {
        SyslogSerIP.store(0);
        enabledNet.store(false);
        return;
    }
    if (ip == SyslogSerIP.load())
        return;
    // Stored before open_syslog because openlog_intern takes the server from here.
    SyslogSerIP.store(ip);
    {
        // Released before open_syslog, which locks mylock again; the mutex is not recursive.
        std::lock_guard<std::mutex> g(mylock);
        if (connected)
            closelog_intern(true);
    }
    open_syslog();
}

// Null entries keep the hook set earlier, so a caller can fill in just its own.
void zv_syslog_set_hooks(const zv_syslog_hooks_t &h)
{
    if (h.server_ip)
        hook_server.store(h.server_ip);
    if (h.level)
        hook_level.store(h.level);
    if (h.device_type_text)
        hook_devtype.store(h.device_type_text);
    if (h.oem_type_text)
        hook_oem.store(h.oem_type_text);
    if (h.mac_text)
        hook_mac.store(h.mac_text);
    if (h.all_chn_idle)
        hook_idle.store(h.all_chn_idle);
}

zv_syslog_hooks_t zv_syslog_get_hooks(void)
{
    return {hook_server.load(), hook_level.load(), hook_devtype.load(),
            hook_oem.load(),    hook_mac.load(),   hook_idle.load()};
}

// The hooks stay set.
void zv_syslog_reset(void)
{
    std::lock_guard<std::mutex> g(mylock);
    closelog_intern(true);
    SyslogSerIP.store(0);
    enabledNet.store(false);
    syslogLevel.store(0);
}

bool zv_syslog_enabled(void)
{
    return enabledNet.load();
}

int init_syslog_guard(void)
{
    // No server address has been fetched yet, so open_syslog normally just sets the tag; the loop
    // connects later. A log file failure does not stop the start.
    init_print2file();
    open_syslog();
    return 0;
}

void syslog_guard(void)
{
    OSS_SetThreadName("SyslogPro");
    for (;;) {
        // Under the global lock the file moves never overlap the 10 ms scan.
        taskLock();
        process_log2server();
        process_log2file();
        taskUnlock();
        // Sleeps 2 seconds with the global lock released, so other tasks can run.
        taskDelay(200);
    }
}
HOOK_TABLE_REPORT_AS(zv_syslog_hooks, zv_syslog_get_hooks());
