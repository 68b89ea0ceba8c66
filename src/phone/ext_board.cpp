// The board record: bitmaps, cell geometry and its start-up.
#include "phone/ext_board.h"

#include <cstdio>
#include <cstring>

#include "BSP/bsp_i2c.h"
#include "PSTN/exp_link.h"
#include "RTOS/midware/log/zv_log.h"
#include "phone/screen_bitmaps.h"

// Prepares the record the screen draws from. InitExtBoard empties it except for its bitmaps, loads
// those afresh, computes the cells of one page and then resets the status, LED and forwarding
// state. The bitmaps must outlive the clearing, because LoadExtBitmaps unloads each old one before
// it loads the new.
EBExtBoard ExtBoard;
unsigned LCDBrightnessMode = 5;

namespace
{

constexpr int kCellTop = 5;
constexpr int kCellHeight = 96;
constexpr int kColumnWidth = 270;

void clear_record()
{
    // The bitmaps are kept: they are loaded once and reloaded only by LoadExtBitmaps.
    EBPhotoRes res[BMP_COUNT];
    // Wiping the bitmap entries with the rest would lose what they hold before it could be
    // unloaded.
    std::memcpy(res, ExtBoard.PhotoRes, sizeof res);
    std::memset(&ExtBoard, 0, sizeof ExtBoard);
    std::memcpy(ExtBoard.PhotoRes, res, sizeof res);
}

} // namespace

int LoadExtBitmaps()
{
    int loaded = 0;
    for (int i = 0; i < BMP_COUNT; ++i) {
        EBPhotoRes &r = ExtBoard.PhotoRes[i];
        std::snprintf(r.addr, sizeof r.addr, "/usr/local/share/phoneres/%s.png", ScreenBitmaps[i].name);
        gui_unload_bitmap(&r.res);
        // The picture comes from memory; addr only records a path. A failed load is left out of
        // the count and the loop goes on.
        if (gui_load_bitmap_from_mem(&r.res, ScreenBitmaps[i].png, ScreenBitmaps[i].size, "png") == 0)
            ++loaded;
    }
    return loaded;
}

void UnloadExtBitmaps()
{
    for (EBPhotoRes &r : ExtBoard.PhotoRes)
        gui_unload_bitmap(&r.res);
}

void InitExtGeometry(EBExtBoard &b)
{
    for (int k = 0; k < EXT_KEYS; ++k) {
        // Two keys share a row. Key 5 is in row 2 on the right: t = 5 + 96 * 2 = 197, so its cell
        // is {270, 197, 540, 293}.
        const int t = kCellTop + kCellHeight * (k / 2);
        if (k % 2 == 0) {
            b.rc[k] = {0, t, kColumnWidth, t + kCellHeight};
            b.NameRc[k] = {96, t, 174, t + 48};
            b.NumberRc[k] = {96, t + 48, 174, t + 96};
            b.Center[k] = {48, t + 48};
            b.BlfCenter[k] = {258, t + 50};
        } else {
            b.rc[k] = {kColumnWidth, t, 2 * kColumnWidth, t + kCellHeight};
            b.NameRc[k] = {270, t, 444, t + 48};
            b.NumberRc[k] = {270, t + 48, 444, t + 96};
            b.Center[k] = {492, t + 48};
            b.BlfCenter[k] = {282, t + 50};
        }
    }
}

int InitCurPage(int value)
{
    ExtBoard.CurPage = 0;
    return value;
}

int InitExtBoard()
{
    zv_printf("\n=========InitExtBoard Start=======\n");
    clear_record();
    // From here on LCMAdjustTime sets the running clock, no longer the start-up copy.
    LCMDataInitialflag = 0;
    LoadExtBitmaps();
    InitExtGeometry(ExtBoard);
    ExtBoard.CurPage = 0;
    ExtBoard.CfgMaxPage = 2;
    for (int &s : ExtBoard.blf_status)
        s = -1;
    ExtBoard.Xplus = ExtBoard.Yplus = 5;
    ReadUploadPhoto();
    for (int i = 0; i < EXT_KEY_ENTRIES; ++i) {
        std::atomic_ref<int32_t>(xb_led_s.xb_led_color[i]).store(0, std::memory_order_relaxed);
        std::atomic_ref<int32_t>(xb_led_s.xb_led_event[i]).store(0, std::memory_order_relaxed);
    }
    std::memset(&forward_status, 0, sizeof forward_status);
    // Choice 5 sets 15; a choice above 10 leaves the LCD unchanged.
    if (LCDBrightnessMode <= 10)
        set_lcd_brightness(static_cast<int>(LCDBrightnessMode * 3));
    zv_printf("=========InitExtBoard End========\n");
    return 0;
}

void ExtBoardResetForTest()
{
    // Must come before the memset, which erases the bitmap entries.
    UnloadExtBitmaps();
    std::memset(&ExtBoard, 0, sizeof ExtBoard);
    LCDBrightnessMode = 5;
    InitLCMData();
    std::memset(&LCMDataStart, 0, sizeof LCMDataStart);
    LCMDataInitialflag = 1;
}
