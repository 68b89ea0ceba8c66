// A fresh device root with the key board and the LCD controller's I2C node,
// the board record and flash tables cleared, and the program's log captured.
#pragma once

#include <string>
#include <vector>

#include "BSP/board.h"
#include "host/board_dev.h"
#include "phone/ext_board.h"
#include "support/unit_fixture.h"

class ScreenBoard : public UnitFixture
{
  protected:
    ScreenBoard() : UnitFixture("zvs", {"dev", "tmp"}) {}
    void Reset() override
    {
        host::board_reset();
        BoardKeysResetForTest();
        ExtBoardResetForTest();
    }
    void SetUp() override
    {
        UnitFixture::SetUp();
        write("/dev/expand", "");
        write("/dev/i2c-1", "");
        ASSERT_EQ(init_keypad(), 0);
        host::board_log_clear();
        Take();
    }
    static std::vector<std::string> Leds()
    {
        auto l = host::board_log(host::BoardLog::Leds);
        host::board_log_clear();
        return l;
    }
};
