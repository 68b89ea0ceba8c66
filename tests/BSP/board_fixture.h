// A fresh device root with the board's nodes, the board layer closed, and
// the program's log captured.
#pragma once

#include <string>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "BSP/board_hooks.h"
#include "host/board_dev.h"
#include "support/unit_fixture.h"

class BoardTest : public UnitFixture
{
  protected:
    BoardTest() : UnitFixture("zvb", {"dev"}) {}
    void Reset() override
    {
        host::board_reset();
        BoardKeysResetForTest();
        BoardAudioResetForTest();
        BoardRebootResetForTest();
        gBoardHooks = BoardHooks{};
    }

    // Creates a node of <root>/dev with its text.
    void node(const char *name, const char *text = "") { write(std::string("/dev/") + name, text); }
    static std::vector<std::string> log(host::BoardLog which) { return host::board_log(which); }
};
