// The board's device nodes ("/dev/pcm0", "/dev/expand", "/dev/zv_lcd") and
// the Ethernet switch's private request on "eth0". The device back-end hands
// the requests to the kernel drivers with their own flags, numbers and
// layouts; the host back-end is an in-process stand-in that tests script and
// read, and never sends a request to an interface of the machine.
//
// Host face, in <root>/dev/ (a node exists while its file does):
//   pcm0         "nochip", "cx20707", "cx20709" or "aic3100"
//   pcm0.in      raw 16-bit samples read by request 2 (silence when absent or ended)
//   pcm0.out     samples written by request 7
//   pcm0.log     "ms request args" for every other request; Conexant registers
//                "ADDR VAL", I2C "w REG VAL" / "r REG VAL" (decimal, register
//                within its page)
//   expand.keys  "RAW MS" lines, read as a growing file: RAW (hex) is what the
//                next MS/10 key reads return, 0 when no line is left
//   expand.leds  "ms value on|off" (value: the request's argument), "ms sleep", "ms wake"
//   zv_lcd.log   "ms request"
//   i2c-1.log    "ms w SLAVE REG VAL" / "ms r SLAVE REG VAL" (hex) for each I2C_RDWR
//                message pair; every slave keeps 256 byte registers (0 at start)
//   eth0.switch  "cmd w1 w2 w3" (decimal) for every switch request
//   eth0.link    the port status word request 2300 answers (decimal; missing: 2, linked)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One Conexant register request (requests 21 and 22).
struct set_CX_ST {
    std::uint16_t Address;
    std::uint8_t Data;
    std::uint8_t pad;
};
static_assert(sizeof(set_CX_ST) == 4, "Conexant register request is 4 bytes");

// One I2C transfer to the TI chip (request 40).
struct zv_i2c_msg {
    std::uint16_t slave_addr;
    std::uint16_t flags; // 1 read, 2 write
    std::uint16_t len;
    std::uint8_t reg; // within the current page
    std::uint8_t data[5];
};
static_assert(sizeof(zv_i2c_msg) == 12, "I2C transfer is 12 bytes");

namespace host
{

// Requests of the nodes, as their drivers number them.
enum : unsigned long {
    PCM_READ = 2,
    PCM_WRITE = 7,
    PCM_CX_WRITE = 21,
    PCM_CX_READ = 22,
    PCM_CX_TALK_MODE = 23,
    PCM_CX_HOOK = 24,
    PCM_REBOOT_WDT = 31,
    PCM_RESTART_PCM = 32,
    PCM_RESTART_CX = 33,
    PCM_DEVICE_TYPE = 34,
    PCM_CHIP_ID = 35,
    PCM_I2C = 40,
    EXPAND_READ_KEYS = 0xC0046B1A,
    EXPAND_LED = 0xC0046B1B,
    EXPAND_SLEEP = 0xC0046B21,
    EXPAND_WAKE = 0xC0046B22,
    LCD_BACKLIGHT_ON = 2,
    LCD_BACKLIGHT_OFF = 3,
    I2C_RETRIES = 0x0701,
    I2C_TIMEOUT = 0x0702,
    I2C_RDWR = 0x0707,
};

// The i2c-dev combined transfer (its kernel layout): one message each.
struct I2cMsg {
    std::uint16_t addr;
    std::uint16_t flags; // I2C_M_RD 1: read into buf
    std::uint16_t len;
    std::uint8_t *buf;
};
struct I2cRdwr {
    I2cMsg *msgs;
    std::uint32_t nmsgs;
};
enum : std::uint16_t { I2C_M_RD = 1 };

// open(2) of a board node; the descriptor, or -1 when the node is missing.
int dev_open(const char *device_path, int flags);
int dev_close(int fd);
// A request whose argument is a pointer to its record.
int dev_ioctl(int fd, unsigned long request, void *arg);
// A request whose argument is passed by value.
int dev_ioctl_value(int fd, unsigned long request, unsigned long value);

// One switch request: the command code and its three words. Commands that
// answer (2301, 2305) write *result; 2302 reads *result as its value. The
// device's 32-bit word layout is made only in the device back-end.
struct SwitchRequest {
    std::uint32_t cmd;
    std::uint32_t word1;
    std::uint32_t word2;
    std::uint32_t word3;
    std::uint32_t *result;
};
enum : int { SWITCH_NO_SOCKET = -2 };
// 0, -1 when the driver refused it (result untouched), SWITCH_NO_SOCKET when
// no socket could be opened (nothing sent).
int switch_request(const SwitchRequest &rq);

// ---- host: in-process script (ignored on the device) ----

// Forgets every register, key and log, and closes the log files.
void board_reset();
// Hook switch as the chips report it: 1 off-hook.
void board_set_hook(int off_hook);
// Queues a key state for the next `reads` key reads (after any queued).
void board_keys_push(std::uint32_t raw, unsigned reads);
// Drops every queued key state: raw is what every read returns from now on.
void board_keys_hold(std::uint32_t raw);
// Registers of the chip named by pcm0: Conexant by address, TI as
// page * 128 + register.
void board_cx_set(std::uint16_t address, std::uint8_t value);
int board_cx_get(std::uint16_t address);
void board_ti_set(int reg, std::uint8_t value);
int board_ti_get(int reg);
// Switch registers (requests 2305, 2306), and its failures.
void board_switch_set(std::uint32_t reg, std::uint32_t value);
std::uint32_t board_switch_get(std::uint32_t reg);
void board_switch_no_socket(bool on);
void board_switch_refuse(bool on);
// The WAN port's link (request 2300: status bit 1): <root>/dev/eth0.link
// answers until a test pulls the cable here.
void board_set_wan_link(bool linked);
// Registers of the I2C slaves on "/dev/i2c-1".
void board_i2c_set(int slave, int reg, std::uint8_t value);
int board_i2c_get(int slave, int reg);
// The next I2C_RDWR transfers fail (EIO) while on.
void board_i2c_fail(bool on);

// What was asked of each node, in order, the lines of its log file without
// the time (the PCM frames of requests 2 and 7 are not recorded).
enum class BoardLog { Pcm, Leds, Lcd, Switch, I2c };
std::vector<std::string> board_log(BoardLog which);
void board_log_clear();

} // namespace host
