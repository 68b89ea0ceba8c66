/*
 * Gives the program one set of calls for its device nodes and the Ethernet switch, in two builds.
 * The device build hands each call to the kernel, and its board_ functions do nothing. The other
 * build imitates the hardware: dev_open ties a descriptor to a node, both ioctl calls go through
 * request() to that node's handler, and the handler works on the single g_board and logs most
 * requests. The board_ functions set up and inspect the same state, so a test can play the part of
 * the hardware. In that build an ioctl works only on a descriptor that came from dev_open and has
 * not been closed or reset since.
 */
#include "host/board_dev.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(VOIP_PLATFORM_DEVICE)
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#endif

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <unordered_map>

#include "host/paths.h"

namespace host
{

#if defined(VOIP_PLATFORM_DEVICE)

int dev_open(const char *device_path, int flags)
{
    return ::open(device_path, flags);
}
int dev_close(int fd)
{
    return ::close(fd);
}
int dev_ioctl(int fd, unsigned long request, void *arg)
{
    return ::ioctl(fd, request, arg);
}
int dev_ioctl_value(int fd, unsigned long request, unsigned long value)
{
    return ::ioctl(fd, request, value);
}

int switch_request(const SwitchRequest &rq)
{
    // The driver's block: the command and three 32-bit words; a word that
    // carries a result or value pointer holds the pointer itself.
    std::uint32_t words[4] = {rq.cmd, rq.word1, rq.word2, rq.word3};
    // The block has room for a 32-bit pointer only, so a build with wider pointers refuses
    // requests that carry one instead of cutting it short.
    if (rq.result != nullptr) {
        if constexpr (sizeof(void *) == sizeof(std::uint32_t))
            words[3] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(rq.result));
        else
            return -1;
    }
    // The socket carries no traffic; it is just a handle for an ioctl on the network interface.
    int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Has its own result, so callers can tell it from a request the driver refused, which gives
    // -1.
    if (s < 0)
        return SWITCH_NO_SOCKET;
    ifreq ifr{};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", "eth0");
    // The driver gets the address of the local array, which therefore has to outlive the ioctl.
    ifr.ifr_data = reinterpret_cast<char *>(words);
    int r = ::ioctl(s, 0x89F0, &ifr);
    ::close(s);
    return r < 0 ? -1 : 0;
}

void board_reset() {}
void board_set_hook(int) {}
void board_keys_push(std::uint32_t, unsigned) {}
void board_keys_hold(std::uint32_t) {}
void board_cx_set(std::uint16_t, std::uint8_t) {}
int board_cx_get(std::uint16_t)
{
    return -1;
}
void board_ti_set(int, std::uint8_t) {}
int board_ti_get(int)
{
    return -1;
}
void board_switch_set(std::uint32_t, std::uint32_t) {}
std::uint32_t board_switch_get(std::uint32_t)
{
    return 0;
}
void board_switch_no_socket(bool) {}
void board_switch_refuse(bool) {}
void board_set_wan_link(bool) {}
void board_i2c_set(int, int, std::uint8_t) {}
int board_i2c_get(int, int)
{
    return -1;
}
void board_i2c_fail(bool) {}
std::vector<std::string> board_log(BoardLog)
{
    return {};
}
void board_log_clear() {}

#else

namespace
{

enum class Node { Pcm, Expand, Lcd, I2c };
enum class Chip { None, Cx20707, Cx20709, Aic3100 };

constexpr std::size_t kLogKeep = 20000; // lines kept in memory per node
constexpr int kTiSlave = 0x30;

// One log, kept both in memory and in a file. The stream stays open between lines, and with_time
// puts a millisecond stamp before each line in the file, not in the memory copy.
struct LogFile {
    LogFile(const char *p, bool t) : device_path(p), with_time(t) {}
    const char *device_path;
    bool with_time;
    std::FILE *f = nullptr;
    std::string opened; // host path f was opened at
    std::deque<std::string> lines;
};

// The whole state of the imitated hardware; assigning a fresh Board is the reset. Descriptors and
// streams are plain values without a destructor to close them, so board_reset closes them first.
struct Board {
    std::map<int, Node> fds;
    Chip chip = Chip::None;
    // Separates "no PCM node opened yet" from a node whose file named no known chip, which is also
    // Chip::None.
    bool chip_known = false;
    std::unordered_map<std::uint16_t, std::uint8_t> cx;
    // Two pages of 128 registers laid end to end, indexed by page * 128 + register.
    std::array<std::uint8_t, 256> ti{};
    unsigned ti_page = 0;
    int hook = 0;
    // key timeline
    std::deque<std::pair<std::uint32_t, unsigned>> keys;
    std::uint32_t key_raw = 0;
    // How many more reads will answer key_raw.
    unsigned key_left = 0;
    int keys_fd = -1;
    off_t keys_off = 0;
    std::string keys_partial;
    // PCM frames
    int pcm_in = -1;
    off_t pcm_in_off = 0;
    int pcm_in_wait = 0; // frames before the missing input file is looked for again
    int keys_wait = 0;   // scans before the missing key file is looked for again
    int pcm_out = -1;
    // switch
    std::map<std::uint32_t, std::uint32_t> sw;
    bool sw_no_socket = false;
    bool sw_refuse = false;
    bool wan_unlinked = false;
    // I2C slaves by address: 256 registers each
    std::map<int, std::array<std::uint8_t, 256>> i2c;
    bool i2c_fail = false;
    // Indexed by the numeric value of BoardLog, so the order here must follow that enum.
    std::array<LogFile, 5> logs{LogFile{"/dev/pcm0.log", true}, LogFile{"/dev/expand.leds", true},
                                LogFile{"/dev/zv_lcd.log", true}, LogFile{"/dev/eth0.switch", false},
                                LogFile{"/dev/i2c-1.log", true}};
};

// Guards g_board. The public functions take it and the helpers above them expect it held; it is
// not recursive, so a helper must not lock it again.
std::mutex g_lock;
Board g_board;

long long now_ms()
{
    // Time zero is the first call, not the start of the process.
    static const auto t0 = std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
        .count();
}

void close_fd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The line is kept in memory first, so board_log shows it even when the file cannot be opened.
void record(BoardLog which, const std::string &text)
{
    LogFile &log = g_board.logs[static_cast<int>(which)];
    if (log.lines.size() >= kLogKeep)
        log.lines.pop_front();
    log.lines.push_back(text);
    std::string p = path(log.device_path);
    // The host path is worked out for each line; if it has changed, the old file is closed and the
    // new one opened. After a failed open f stays null, so the next line tries again.
    if (log.f == nullptr || log.opened != p) {
        if (log.f != nullptr)
            std::fclose(log.f);
        log.f = make_parent_dirs(log.device_path) == 0 ? std::fopen(p.c_str(), "a") : nullptr;
        log.opened = p;
    }
    if (log.f == nullptr)
        return;
    if (log.with_time)
        std::fprintf(log.f, "%lld %s\n", now_ms(), text.c_str());
    else
        std::fprintf(log.f, "%s\n", text.c_str());
    std::fflush(log.f);
}

// a and b are long so that register bytes and words widen to match %ld. A format with one %ld
// simply ignores b. Two longs and a prefix letter fit in 64 characters.
void record_pcm(unsigned long request, const char *fmt, long a = 0, long b = 0)
{
    char args[64];
    std::snprintf(args, sizeof args, fmt, a, b);
    record(BoardLog::Pcm, std::to_string(request) + " " + args);
}

void cx_defaults()
{
    // Also drops values put in with board_cx_set.
    g_board.cx.clear();
    g_board.cx[4101] = g_board.chip == Chip::Cx20707 ? 7 : 9;
    g_board.cx[0xF52] = 31;
    g_board.cx[0xF53] = 31;
}

void ti_defaults()
{
    g_board.ti.fill(0);
    g_board.ti[5] = 0x11; // a live chip never reads 0 or 255 here
    g_board.ti_page = 0;
}

void set_chip(Chip c)
{
    // Opening the node again with the same chip keeps its registers, as hardware would. The first
    // open always loads the defaults, so registers preset by a test must be set after it.
    if (g_board.chip_known && g_board.chip == c)
        return;
    g_board.chip = c;
    g_board.chip_known = true;
    cx_defaults();
    ti_defaults();
}

// The node's file holds the chip's name as text. Trailing line ends and blanks are cut, so
// "cx20707" with a newline matches; an empty, unreadable or unknown text gives None.
Chip chip_of(int fd)
{
    char text[16] = {};
    ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::string s(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    if (s == "cx20707")
        return Chip::Cx20707;
    if (s == "cx20709")
        return Chip::Cx20709;
    if (s == "aic3100")
        return Chip::Aic3100;
    return Chip::None;
}

bool is_cx()
{
    return g_board.chip == Chip::Cx20707 || g_board.chip == Chip::Cx20709;
}

// Reports an error the way a system call does, so callers can use errno in both builds.
int fail(int err)
{
    errno = err;
    return -1;
}

// Reads whole new lines of the growing key file into the queue.
void keys_refill()
{
    if (g_board.keys_fd < 0) {
        // Without a key file there are no presses; it is looked for once a
        // second, not at every 10 ms scan.
        if (--g_board.keys_wait > 0)
            return;
        // 100 scans of 10 ms make one second. The counter starts at 0, so the very first scan
        // looks at once.
        g_board.keys_wait = 100;
        g_board.keys_fd = ::open(path("/dev/expand.keys").c_str(), O_RDONLY | O_CLOEXEC);
        if (g_board.keys_fd < 0)
            return;
    }
    char buf[512];
    // Reading at a remembered offset picks up lines appended after an earlier end of file.
    ssize_t n = ::pread(g_board.keys_fd, buf, sizeof buf, g_board.keys_off);
    if (n <= 0)
        return;
    g_board.keys_off += n;
    // A read may stop in the middle of a line; the rest waits here until its newline arrives.
    g_board.keys_partial.append(buf, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = g_board.keys_partial.find('\n')) != std::string::npos) {
        std::string line = g_board.keys_partial.substr(0, nl);
        g_board.keys_partial.erase(0, nl + 1);
        unsigned raw = 0;
        unsigned ms = 0;
        // A line is a hex key word and a time in milliseconds, turned into 10 ms reads: "1f 250"
        // answers 0x1F for 25 reads. A line without both numbers is skipped.
        if (std::sscanf(line.c_str(), "%x %u", &raw, &ms) == 2)
            g_board.keys.emplace_back(raw, ms / 10);
    }
}

std::uint32_t key_read()
{
    // A loop, not a single test, because an entry may ask for 0 reads (a time under 10 ms) and
    // must then be passed over. With nothing queued the answer is 0, no key.
    while (g_board.key_left == 0) {
        if (g_board.keys.empty())
            keys_refill();
        if (g_board.keys.empty())
            return 0;
        g_board.key_raw = g_board.keys.front().first;
        g_board.key_left = g_board.keys.front().second;
        g_board.keys.pop_front();
    }
    g_board.key_left--;
    return g_board.key_raw;
}

int pcm_frame_in(void *arg)
{
    // Cleared first, so a short read or the end of the file leaves silence in the rest. The
    // caller's buffer must hold 160 bytes; the result is 80, half the byte count.
    std::memset(arg, 0, 160);
    // Without an input file the frames are silence; it is looked for once a
    // second, not at every 10 ms frame.
    if (g_board.pcm_in < 0 && --g_board.pcm_in_wait <= 0) {
        g_board.pcm_in = ::open(path("/dev/pcm0.in").c_str(), O_RDONLY | O_CLOEXEC);
        g_board.pcm_in_wait = 100;
    }
    if (g_board.pcm_in >= 0) {
        ssize_t n = ::pread(g_board.pcm_in, arg, 160, g_board.pcm_in_off);
        if (n > 0)
            g_board.pcm_in_off += n;
    }
    return 80;
}

int pcm_frame_out(const void *arg)
{
    // Opened at the first frame and appended to. If it cannot be opened the frame is dropped and
    // still counts as played; only a failed or short write gives -1.
    if (g_board.pcm_out < 0)
        g_board.pcm_out =
            ::open(path("/dev/pcm0.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (g_board.pcm_out >= 0 && ::write(g_board.pcm_out, arg, 160) != 160)
        return -1;
    return 80;
}

int ti_transfer(zv_i2c_msg *m)
{
    // A transfer that no chip would answer is logged before it fails, so the log also shows
    // attempts on the wrong chip.
    if (g_board.chip != Chip::Aic3100 || m->slave_addr != kTiSlave || m->len != 1) {
        record_pcm(PCM_I2C, m->flags == 2 ? "w %ld %ld" : "r %ld %ld", m->reg, m->data[0]);
        return fail(ENXIO);
    }
    // Page 1, register 5 gives 133. From page 2 on the index passes the 256 stored bytes: writes
    // are then dropped and reads give 0.
    const unsigned full = g_board.ti_page * 128 + m->reg;
    if (m->flags == 2) {
        record_pcm(PCM_I2C, "w %ld %ld", m->reg, m->data[0]);
        // Register 0 selects the page, whichever page is current. Register 1 on page 0 with bit 0
        // set puts all registers back to their defaults.
        if (m->reg == 0)
            g_board.ti_page = m->data[0];
        else if (full == 1 && (m->data[0] & 1) != 0)
            ti_defaults();
        else if (full < g_board.ti.size())
            g_board.ti[full] = m->data[0];
        return 0;
    }
    if (m->flags == 1) {
        std::uint8_t v = 0;
        if (m->reg == 0)
            v = static_cast<std::uint8_t>(g_board.ti_page);
        else if (full < g_board.ti.size())
            v = g_board.ti[full];
        // Bit 1 of register 51 on page 0 shows the hook state, mixed in at read time; the stored
        // byte is left alone.
        if (full == 51)
            v = static_cast<std::uint8_t>((v & ~2u) | (g_board.hook ? 2u : 0u));
        m->data[0] = v;
        record_pcm(PCM_I2C, "r %ld %ld", m->reg, v);
        return 0;
    }
    return fail(EINVAL);
}

// A request uses either arg or value. dev_ioctl_value passes a null arg, so requests that need a
// buffer fail with EFAULT through it.
int pcm_request(unsigned long request, void *arg, unsigned long value)
{
    switch (request) {
    case PCM_READ:
        return arg ? pcm_frame_in(arg) : fail(EFAULT);
    case PCM_WRITE:
        return arg ? pcm_frame_out(arg) : fail(EFAULT);
    case PCM_CX_WRITE:
    case PCM_CX_READ: {
        auto *r = static_cast<set_CX_ST *>(arg);
        if (r == nullptr)
            return fail(EFAULT);
        if (is_cx()) {
            // The read checks count first because operator[] would add the register, and
            // board_cx_get would then report 0 instead of -1 for it.
            if (request == PCM_CX_WRITE)
                g_board.cx[r->Address] = r->Data;
            else
                r->Data = g_board.cx.count(r->Address) ? g_board.cx[r->Address] : 0;
        }
        // Logged after the access, so a read shows the value it answered. Without a CX chip the
        // caller's own Data is logged and the call fails.
        record_pcm(request, "%ld %ld", r->Address, r->Data);
        return is_cx() ? 0 : fail(ENXIO);
    }
    case PCM_CX_TALK_MODE:
        record_pcm(request, "%ld", static_cast<long>(value));
        return is_cx() ? 0 : fail(ENXIO);
    case PCM_CX_HOOK:
        if (arg == nullptr)
            return fail(EFAULT);
        if (!is_cx()) {
            record_pcm(request, "%ld", 0);
            return fail(ENXIO);
        }
        *static_cast<int *>(arg) = g_board.hook;
        record_pcm(request, "%ld", g_board.hook);
        return 0;
    case PCM_RESTART_CX:
        record_pcm(request, "%ld", static_cast<long>(value));
        if (!is_cx())
            return fail(ENXIO);
        // A restart loses everything written to the chip since its defaults were loaded.
        cx_defaults();
        return 0;
    case PCM_REBOOT_WDT: // only recorded: the PC is never rebooted
    case PCM_RESTART_PCM:
        record_pcm(request, "%ld", static_cast<long>(value));
        return 0;
    case PCM_DEVICE_TYPE:
    case PCM_CHIP_ID:
        if (arg == nullptr)
            return fail(EFAULT);
        // The word the caller passes in is just logged; nothing is written back.
        record_pcm(request, "%ld", static_cast<long>(*static_cast<std::uint32_t *>(arg)));
        return 0;
    case PCM_I2C:
        return arg ? ti_transfer(static_cast<zv_i2c_msg *>(arg)) : fail(EFAULT);
    default:
        return fail(EINVAL);
    }
}

int expand_request(unsigned long request, void *arg, unsigned long value)
{
    char text[48];
    switch (request) {
    case EXPAND_READ_KEYS:
        if (arg == nullptr)
            return fail(EFAULT);
        *static_cast<std::uint32_t *>(arg) = key_read();
        return 0;
    case EXPAND_LED:
        // The value is cut to 32 bits and its top bit tells on from off: 0x80000001 logs
        // "0x80000001 on", 1 logs "0x1 off".
        std::snprintf(text, sizeof text, "%#lx %s", value & 0xFFFFFFFFul,
                      (value & 0x80000000ul) ? "on" : "off");
        record(BoardLog::Leds, text);
        return 0;
    case EXPAND_SLEEP:
        record(BoardLog::Leds, "sleep");
        return 0;
    case EXPAND_WAKE:
        record(BoardLog::Leds, "wake");
        return 0;
    default:
        return fail(EINVAL);
    }
}

// One combined transfer: a write message sets the register pointer (and
// writes what follows it); a read message reads from the pointer on.
int i2c_transfer(const I2cRdwr *rw)
{
    // An empty list or one of more than 42 messages is refused before any register is touched.
    if (rw == nullptr || rw->msgs == nullptr || rw->nmsgs == 0 || rw->nmsgs > 42)
        return fail(EINVAL);
    if (g_board.i2c_fail)
        return fail(EIO);
    // Starts at 0 for each call and carries over from message to message, so a read with no write
    // before it begins at register 0.
    int pointer = 0;
    char text[64];
    for (std::uint32_t i = 0; i < rw->nmsgs; ++i) {
        const I2cMsg &m = rw->msgs[i];
        if (m.buf == nullptr && m.len > 0)
            return fail(EFAULT);
        // A slave comes into being, all zero, when first addressed, so every address answers.
        auto &regs = g_board.i2c.try_emplace(m.addr).first->second;
        if (m.flags & I2C_M_RD) {
            // Registers wrap at 256: three bytes from 0xFE come from 0xFE, 0xFF and 0x00. A read
            // does not move the pointer.
            for (std::uint16_t k = 0; k < m.len; ++k)
                m.buf[k] = regs[(pointer + k) & 0xFF];
            std::snprintf(text, sizeof text, "r %02x %02x %02x", m.addr, pointer & 0xFF,
                          m.len ? m.buf[0] : 0);
            record(BoardLog::I2c, text);
            continue;
        }
        if (m.len == 0)
            continue;
        // The bytes 10 AA BB (hex) put AA in register 0x10 and BB in 0x11. A single byte only sets
        // the pointer and is not logged.
        pointer = m.buf[0];
        for (std::uint16_t k = 1; k < m.len; ++k)
            regs[(pointer + k - 1) & 0xFF] = m.buf[k];
        if (m.len > 1) {
            std::snprintf(text, sizeof text, "w %02x %02x %02x", m.addr, pointer, m.buf[1]);
            record(BoardLog::I2c, text);
        }
    }
    // Success is the number of messages, not 0.
    return static_cast<int>(rw->nmsgs);
}

// The port status word from <root>/dev/eth0.link (decimal); missing or
// unreadable: 2, linked.
std::uint32_t wan_link_word()
{
    // Opened anew for each query, so editing the file while the program runs changes the link
    // state at the next one.
    std::FILE *f = host::fopen("/dev/eth0.link", "r");
    if (f == nullptr)
        return 2;
    unsigned long v = 2;
    if (std::fscanf(f, "%lu", &v) != 1)
        v = 2;
    std::fclose(f);
    return static_cast<std::uint32_t>(v);
}

int request(int fd, unsigned long req, void *arg, unsigned long value)
{
    // Held for the whole request, so requests from different threads run one after another and a
    // combined I2C transfer is never split.
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_board.fds.find(fd);
    if (it == g_board.fds.end())
        return fail(EBADF);
    switch (it->second) {
    case Node::Pcm:
        return pcm_request(req, arg, value);
    case Node::Expand:
        return expand_request(req, arg, value);
    case Node::Lcd:
        if (req != LCD_BACKLIGHT_ON && req != LCD_BACKLIGHT_OFF)
            return fail(EINVAL);
        record(BoardLog::Lcd, std::to_string(req));
        return 0;
    case Node::I2c:
        // Accepted without effect: there is no real bus to time out.
        if (req == I2C_RETRIES || req == I2C_TIMEOUT)
            return 0;
        if (req == I2C_RDWR)
            return i2c_transfer(static_cast<const I2cRdwr *>(arg));
        return fail(EINVAL);
    }
    return fail(EINVAL);
}

} // namespace

int dev_open(const char *device_path, int)
{
    if (device_path == nullptr)
        return fail(EFAULT);
    Node node;
    if (std::strcmp(device_path, "/dev/pcm0") == 0)
        node = Node::Pcm;
    else if (std::strcmp(device_path, "/dev/expand") == 0)
        node = Node::Expand;
    else if (std::strcmp(device_path, "/dev/zv_lcd") == 0)
        node = Node::Lcd;
    else if (std::strcmp(device_path, "/dev/i2c-1") == 0)
        node = Node::I2c;
    else
        return fail(ENODEV);
    // The node's file stands for the device; its descriptor is the handle.
    int fd = ::open(path(device_path).c_str(), O_RDONLY | O_CLOEXEC);
    // The node's file must already exist under the host root, since the open does not create it;
    // errno from the open reaches the caller.
    if (fd < 0)
        return -1;
    std::lock_guard<std::mutex> g(g_lock);
    g_board.fds[fd] = node;
    // The chip name is read at each open, so changing the file takes effect when the PCM node is
    // next opened.
    if (node == Node::Pcm)
        set_chip(chip_of(fd));
    return fd;
}

int dev_close(int fd)
{
    {
        // The entry goes before the descriptor is closed. The other way round, another thread's
        // dev_open could get the same number in between and have its new entry erased.
        std::lock_guard<std::mutex> g(g_lock);
        if (g_board.fds.erase(fd) == 0)
            return fail(EBADF);
    }
    return ::close(fd);
}

int dev_ioctl(int fd, unsigned long req, void *arg)
{
    return request(fd, req, arg, 0);
}

int dev_ioctl_value(int fd, unsigned long req, unsigned long value)
{
    return request(fd, req, nullptr, value);
}

int switch_request(const SwitchRequest &rq)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_board.sw_no_socket)
        return SWITCH_NO_SOCKET;
    // The WAN link state is read every second: answered, not logged.
    if (rq.cmd == 2300 && !g_board.sw_refuse) {
        // Reached only while the switch is not refusing; otherwise this command is logged and
        // refused like the others.
        if (rq.result == nullptr)
            return fail(EFAULT);
        *rq.result = g_board.wan_unlinked ? 0 : wan_link_word();
        return 0;
    }
    record(BoardLog::Switch, std::to_string(rq.cmd) + " " + std::to_string(rq.word1) + " " +
                                 std::to_string(rq.word2) + " " + std::to_string(rq.word3));
    // Comes after the log line, so refused commands are recorded too.
    if (g_board.sw_refuse)
        return fail(EOPNOTSUPP);
    switch (rq.cmd) {
    case 2301:
    case 2305: {
        if (rq.result == nullptr)
            return fail(EFAULT);
        // The two read commands carry the register in different words. A register never written
        // reads 0 and is not added to the map.
        std::uint32_t reg = rq.cmd == 2305 ? rq.word2 : rq.word1;
        auto it = g_board.sw.find(reg);
        *rq.result = it != g_board.sw.end() ? it->second : 0;
        return 0;
    }
    case 2302:
        if (rq.result == nullptr)
            return fail(EFAULT);
        // Here the value comes in through the result pointer, while 2306 carries it in word2: 2306
        // with words 5 and 9 stores 9 in register 5, and 2301 with word1 5 then reads 9.
        g_board.sw[rq.word1] = *rq.result;
        return 0;
    case 2306:
        g_board.sw[rq.word1] = rq.word2;
        return 0;
    default:
        // Other commands succeed with no effect beyond their log line.
        return 0;
    }
}

void board_reset()
{
    std::lock_guard<std::mutex> g(g_lock);
    // Descriptors still open are closed here, so a later dev_close or ioctl on one of them fails
    // with EBADF.
    for (auto &[fd, node] : g_board.fds)
        ::close(fd);
    close_fd(g_board.keys_fd);
    close_fd(g_board.pcm_in);
    close_fd(g_board.pcm_out);
    for (LogFile &log : g_board.logs)
        if (log.f != nullptr)
            std::fclose(log.f);
    g_board = Board{};
}

void board_set_hook(int off_hook)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.hook = off_hook ? 1 : 0;
}

// Counts reads, not milliseconds as the key file does. Entries are answered in the order they were
// queued.
void board_keys_push(std::uint32_t raw, unsigned reads)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.keys.emplace_back(raw, reads);
}

void board_keys_hold(std::uint32_t raw)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.keys.clear();
    g_board.key_raw = raw;
    // The largest count, 4294967295 reads, is about 497 days at one read every 10 ms. Keys pushed
    // later wait behind it; another hold or board_reset ends it.
    g_board.key_left = ~0u;
}

void board_cx_set(std::uint16_t address, std::uint8_t value)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.cx[address] = value;
}

int board_cx_get(std::uint16_t address)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_board.cx.find(address);
    // -1 means the register has no value, which differs from a stored 0.
    return it != g_board.cx.end() ? it->second : -1;
}

void board_ti_set(int reg, std::uint8_t value)
{
    std::lock_guard<std::mutex> g(g_lock);
    // reg is the flat index, page * 128 + register; anything outside 0 to 255 is ignored.
    if (reg >= 0 && reg < static_cast<int>(g_board.ti.size()))
        g_board.ti[reg] = value;
}

int board_ti_get(int reg)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Gives the stored byte, so register 51 comes without the hook bit that a bus read mixes in.
    return reg >= 0 && reg < static_cast<int>(g_board.ti.size()) ? g_board.ti[reg] : -1;
}

void board_switch_set(std::uint32_t reg, std::uint32_t value)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.sw[reg] = value;
}

std::uint32_t board_switch_get(std::uint32_t reg)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_board.sw.find(reg);
    return it != g_board.sw.end() ? it->second : 0;
}

void board_switch_no_socket(bool on)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.sw_no_socket = on;
}

void board_switch_refuse(bool on)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_board.sw_refuse = on;
}

void board_set_wan_link(bool linked)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Stored inverted, so a fresh Board counts as linked. While set, it overrides the link file
    // and the state reads 0.
    g_board.wan_unlinked = !linked;
}

void board_i2c_set(int slave, int reg, std::uint8_t value)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Only the low 8 bits of reg count, so 0x105 means register 5. The slave is created if it is
    // new.
    g_board.i2c.try_emplace(slave).first->second[reg & 0xFF] = value;
}

int board_i2c_get(int slave, int reg)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_board.i2c.find(slave);
    // An unknown slave reads 0 and, unlike in a transfer, is not created.
    return it != g_board.i2c.end() ? it->second[reg & 0xFF] : 0;
}

void board_i2c_fail(bool on)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Affects combined transfers only, which then fail with EIO; setting retries or the timeout
    // still succeeds.
    g_board.i2c_fail = on;
}

std::vector<std::string> board_log(BoardLog which)
{
    std::lock_guard<std::mutex> g(g_lock);
    const auto &lines = g_board.logs[static_cast<int>(which)].lines;
    // A copy, so the caller can read it after the lock is gone.
    return {lines.begin(), lines.end()};
}

void board_log_clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    // Empties the memory copies only; the log files keep their lines.
    for (LogFile &log : g_board.logs)
        log.lines.clear();
}

#endif

} // namespace host
