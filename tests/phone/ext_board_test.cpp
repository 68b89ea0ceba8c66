// The board record's start: logs, LCD brightness over I2C, bitmaps and cells.
#include <cstring>

#include "BSP/bsp_i2c.h"
#include "phone/screen_bitmaps.h"
#include "screen_fixture.h"

namespace
{

// Runs InitExtBoard against the host's simulated I2C bus and checks what it leaves behind: the log
// lines in order, the bus transfers, the loaded bitmaps and the cell geometry in ExtBoard. The
// second test takes the refusing and failing paths, both through InitExtBoard and directly through
// i2c_read_reg and i2c_write_reg. A test sets up the register or a global first, makes the call,
// then reads the register, the bus trace and the text drained by Take.
TEST_F(ScreenBoard, InitExtBoardLoadsBitmapsSetsCellsAndBrightness)
{
    // The register starts at 9, different from the 15 written later, so the Before and After lines
    // cannot be mixed up.
    host::board_i2c_set(0x24, 8, 9);
    ASSERT_EQ(InitExtBoard(), 0);
    const std::string log = Take();
    // find gives npos, the largest size_t, for a missing line. The rising chain of positions
    // together with end not being npos therefore proves that the four lines are present as well as
    // ordered.
    const auto start = log.find("\n=========InitExtBoard Start=======\n");
    const auto before = log.find("======Before Set LCD brightness is [9] \n");
    const auto after = log.find("======After Set LCD brightness is [15] \n");
    const auto end = log.find("=========InitExtBoard End========\n");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_LT(start, before);
    EXPECT_LT(before, after);
    EXPECT_LT(after, end);
    EXPECT_NE(end, std::string::npos);
    EXPECT_EQ(host::board_i2c_get(0x24, 8), 15);
    // The exact list fixes read, write, read back, with no further transfer; 0f is the 15 of the
    // After line.
    EXPECT_EQ(host::board_log(host::BoardLog::I2c),
              (std::vector<std::string>{"r 24 08 09", "w 24 08 0f", "r 24 08 0f"}));

    for (int i = 0; i < BMP_COUNT; ++i) {
        const EBPhotoRes &r = ExtBoard.PhotoRes[i];
        ASSERT_NE(r.res.bits, nullptr) << i;
        EXPECT_EQ(r.res.width, ScreenBitmaps[i].width) << ScreenBitmaps[i].name;
        EXPECT_EQ(r.res.height, ScreenBitmaps[i].height) << ScreenBitmaps[i].name;
        EXPECT_EQ(std::string(r.addr),
                  std::string("/usr/local/share/phoneres/") + ScreenBitmaps[i].name + ".png");
    }
    EXPECT_STREQ(ScreenBitmaps[BMP_GREEN16].name, "Green16");
    EXPECT_EQ(ExtBoard.PhotoRes[BMP_LEFT_GRAY].res.width, 272);
    // A cell background is solid outside its icon disc and clear within it.
    const GUI_BITMAP &grey = ExtBoard.PhotoRes[BMP_LEFT_GRAY].res;
    // Pixels are 32-bit with alpha in the top byte, and a row starts at a multiple of pitch, not
    // of width.
    EXPECT_EQ(grey.bits[10 * grey.pitch + 200], 0xFFE6E6E6u);
    EXPECT_EQ(grey.bits[48 * grey.pitch + 48] >> 24, 0u);

    // Cells run two to a row, so cell 19 is row 9, right column: top 5 + 9 * 96 = 869, bottom 965.
    const GUI_RECT rc19 = ExtBoard.rc[19];
    EXPECT_EQ((std::vector<int>{rc19.left, rc19.top, rc19.right, rc19.bottom}),
              (std::vector<int>{270, 869, 540, 965}));
    EXPECT_EQ(ExtBoard.NameRc[0].left, 96);
    EXPECT_EQ(ExtBoard.NumberRc[1].right, 444);
    EXPECT_EQ(ExtBoard.Center[1].x, 492);
    EXPECT_EQ(ExtBoard.BlfCenter[0].x, 258);
    EXPECT_EQ(ExtBoard.BlfCenter[2].y, 5 + 96 + 50);
    EXPECT_EQ(ExtBoard.CfgMaxPage, 2);
    EXPECT_EQ(ExtBoard.blf_status[39], -1);
    EXPECT_EQ(ExtBoard.Xplus, 5);
    EXPECT_EQ(LCMDataInitialflag, 0);
    // CurPage is moved off 0 first; otherwise the reset by InitCurPage would not show.
    ExtBoard.CurPage = 1;
    EXPECT_EQ(InitCurPage(7), 7);
    EXPECT_EQ(ExtBoard.CurPage, 0);
}

TEST_F(ScreenBoard, BrightnessAboveTenIsNotSetAndI2cFailuresReportZero)
{
    // With 11 even the reading of the old value is left out, so the bus trace stays empty.
    LCDBrightnessMode = 11;
    InitExtBoard();
    EXPECT_TRUE(host::board_log(host::BoardLog::I2c).empty());

    std::uint8_t v = 0;
    host::board_i2c_fail(true);
    // The result counts bytes, so failure is 0 and not a negative code.
    EXPECT_EQ(i2c_read_reg("/dev/i2c-1", &v, 0x24, 8, 1), 0);
    EXPECT_NE(Take().find("Error during I2C_RDWR ioctl with error code: -1\n"), std::string::npos);
    host::board_i2c_fail(false);
    EXPECT_EQ(i2c_read_reg("/dev/i2c-9", &v, 0x24, 8, 1), 0);
    EXPECT_NE(Take().find("Error on opening the device file\n"), std::string::npos);
    const std::uint8_t two[2] = {1, 2};
    // Two bytes from register 3 go to registers 3 and 4, so register 4 holds the second one.
    EXPECT_EQ(i2c_write_reg("/dev/i2c-1", two, 0x50, 3, 2), 2);
    EXPECT_EQ(host::board_i2c_get(0x50, 4), 2);
    EXPECT_NE(Take().find("write salve:50 reg:03\n"), std::string::npos);
}

} // namespace
