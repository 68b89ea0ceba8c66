// I2C register access: one combined transfer per call on the board's
// i2c-dev node, through the device seam.
#include "BSP/bsp_i2c.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "RTOS/midware/log/zv_log.h"
#include "host/board_dev.h"

namespace
{

constexpr int kLcdSlave = 0x24;
constexpr int kLcdBrightnessReg = 8;
// Limit on the data bytes of one call. It also keeps the length plus the register byte well inside
// the 16-bit message length.
constexpr int kMaxLength = 64;

// Opens the node with the adapter's time-out and retries set; -1 on failure.
int open_adapter(const char *device)
{
    int fd = host::dev_open(device, O_RDWR);
    if (fd < 0) {
        zv_printf("Error on opening the device file\n");
        return -1;
    }
    // The i2c-dev time-out counts in units of 10 ms, so 2 means 20 ms. The results of both
    // settings are ignored, and the transfer is tried even if they are refused.
    host::dev_ioctl_value(fd, host::I2C_TIMEOUT, 2);
    host::dev_ioctl_value(fd, host::I2C_RETRIES, 1);
    return fd;
}

// A negative result is the failure mark that both callers test.
int transfer(int fd, host::I2cMsg *msgs, std::uint32_t n)
{
    host::I2cRdwr rw{msgs, n};
    int r = host::dev_ioctl(fd, host::I2C_RDWR, &rw);
    if (r < 0)
        zv_printf("Error during I2C_RDWR ioctl with error code: %d\n", r);
    return r;
}

} // namespace

// Returns the length on success and 0 on failure, never a negative value.
int i2c_read_reg(const char *device, std::uint8_t *buf, int slave, int reg, int length)
{
    if (buf == nullptr || length <= 0 || length > kMaxLength)
        return 0;
    int fd = open_adapter(device);
    if (fd < 0)
        return 0;
    std::uint8_t regbyte = static_cast<std::uint8_t>(reg);
    // The first message writes the register number and the second reads the data. Sending them in
    // one transfer keeps other traffic on the adapter from moving the register pointer in between.
    host::I2cMsg msgs[2] = {
        {static_cast<std::uint16_t>(slave), 0, 1, &regbyte},
        {static_cast<std::uint16_t>(slave), host::I2C_M_RD, static_cast<std::uint16_t>(length), buf},
    };
    int r = transfer(fd, msgs, 2);
    host::dev_close(fd);
    if (r < 0)
        return 0;
    zv_printf("read salve:%02x reg:%02x\n", slave, reg);
    return length;
}

int i2c_write_reg(const char *device, const std::uint8_t *buf, int slave, int reg, int length)
{
    if (buf == nullptr || length <= 0 || length > kMaxLength)
        return 0;
    int fd = open_adapter(device);
    if (fd < 0)
        return 0;
    // The non-throwing form gives null when memory is short, so the descriptor can be closed
    // before returning.
    std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[length + 1]);
    if (!out) {
        zv_printf("Memory alloc error\n");
        host::dev_close(fd);
        return 0;
    }
    // Register number and data travel in one message, so the buffer is one byte longer than the
    // data.
    out[0] = static_cast<std::uint8_t>(reg);
    std::memcpy(out.get() + 1, buf, static_cast<std::size_t>(length));
    host::I2cMsg msg{static_cast<std::uint16_t>(slave), 0, static_cast<std::uint16_t>(length + 1), out.get()};
    int r = transfer(fd, &msg, 1);
    host::dev_close(fd);
    if (r < 0)
        return 0;
    zv_printf("write salve:%02x reg:%02x\n", slave, reg);
    return length;
}

void set_lcd_brightness(int value)
{
    // The two reads serve the log only. Zero is set before each, so a failed read prints 0.
    std::uint8_t v = 0;
    i2c_read_reg("/dev/i2c-1", &v, kLcdSlave, kLcdBrightnessReg, 1);
    zv_printf("======Before Set LCD brightness is [%d] \n", v);
    // Just the low eight bits reach the register: 300 would be written as 44.
    std::uint8_t w = static_cast<std::uint8_t>(value);
    i2c_write_reg("/dev/i2c-1", &w, kLcdSlave, kLcdBrightnessReg, 1);
    v = 0;
    i2c_read_reg("/dev/i2c-1", &v, kLcdSlave, kLcdBrightnessReg, 1);
    zv_printf("======After Set LCD brightness is [%d] \n", v);
}
