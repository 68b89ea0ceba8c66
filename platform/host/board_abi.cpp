// The seam's own copies of the kernel's i2c-dev records and request numbers,
// checked against the kernel headers. They live in a file of their own: the
// headers define the request names as macros, which would rewrite the seam's
// enumerators of the same names in any file that uses them afterwards.
#include <cstddef>

#include "host/board_dev.h"

namespace
{
constexpr unsigned long kRetries = host::I2C_RETRIES;
constexpr unsigned long kTimeout = host::I2C_TIMEOUT;
constexpr unsigned long kRdwr = host::I2C_RDWR;
constexpr unsigned kRead = host::I2C_M_RD;
constexpr unsigned long kKeys = host::EXPAND_READ_KEYS;
constexpr unsigned long kLed = host::EXPAND_LED;
constexpr unsigned long kSleep = host::EXPAND_SLEEP;
constexpr unsigned long kWake = host::EXPAND_WAKE;
} // namespace

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/ioctl.h>

static_assert(kRetries == I2C_RETRIES && kTimeout == I2C_TIMEOUT && kRdwr == I2C_RDWR && kRead == I2C_M_RD);
static_assert(sizeof(host::I2cMsg) == sizeof(i2c_msg) &&
              offsetof(host::I2cMsg, len) == offsetof(i2c_msg, len) &&
              offsetof(host::I2cMsg, buf) == offsetof(i2c_msg, buf));
static_assert(sizeof(host::I2cRdwr) == sizeof(i2c_rdwr_ioctl_data) &&
              offsetof(host::I2cRdwr, nmsgs) == offsetof(i2c_rdwr_ioctl_data, nmsgs));
// The key module driver's requests: read and write of one int, type 'k'.
static_assert(kKeys == _IOWR('k', 0x1A, int) && kLed == _IOWR('k', 0x1B, int) &&
              kSleep == _IOWR('k', 0x21, int) && kWake == _IOWR('k', 0x22, int));
