// Pixel conversion from the kit's 32-bit frame buffer to a display's depth.
#pragma once

#include <cstdint>

struct gui_fb_format {
    unsigned bpp; // 16, 24 or 32
    unsigned red_off, red_len;
    unsigned green_off, green_len;
    unsigned blue_off, blue_len;
};

bool gui_fb_format_ok(const gui_fb_format &f);
// n pixels of 0xAARRGGBB to the display's little-endian pixel layout.
void gui_fb_convert_row(const gui_fb_format &f, const uint32_t *src, uint8_t *dst, int n);
