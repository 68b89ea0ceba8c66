// The module screen's bitmaps as built into the program (PNG with alpha),
// in the board record's index order. The data is generated at build time.
#pragma once

#include <cstddef>

struct ScreenBitmapData {
    const char *name;
    int width;
    int height;
    const unsigned char *png;
    std::size_t size;
};

inline constexpr int SCREEN_BITMAP_COUNT = 42;
extern const ScreenBitmapData ScreenBitmaps[SCREEN_BITMAP_COUNT];
