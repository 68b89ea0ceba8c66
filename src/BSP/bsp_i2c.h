// I2C register access through i2c-dev combined transfers, and the LCD
// brightness on the module's LCD controller.
#pragma once

#include <cstdint>

// Reads length bytes from register reg of the slave into buf; length, or 0.
int i2c_read_reg(const char *device, std::uint8_t *buf, int slave, int reg, int length);
// Writes length bytes of buf to register reg of the slave; length, or 0.
int i2c_write_reg(const char *device, const std::uint8_t *buf, int slave, int reg, int length);
// Register 8 of the LCD controller (0x24 on "/dev/i2c-1"), value 0..30.
void set_lcd_brightness(int value);
