// The board's calls into its neighbours, with this build's stand-ins.
#include "BSP/board_hooks.h"

#include <cstdint>

#include "RTOS/oss/proc_if.h"

BoardHooks gBoardHooks{};
HOOK_TABLE_REPORT(gBoardHooks);

namespace
{
constexpr WORD16 kShowInfo = 48;
}

void BoardGuiRebootSave()
{
    if (gBoardHooks.GuiRebootSave)
        gBoardHooks.GuiRebootSave();
}

int BoardHaveMissCalls()
{
    return gBoardHooks.HaveMissCalls ? gBoardHooks.HaveMissCalls() : 0;
}
int BoardAllChnIsIdle()
{
    // An empty slot reports idle, so a board running alone does not look busy.
    return gBoardHooks.AllChnIsIdle ? gBoardHooks.AllChnIsIdle() : 1;
}
int BoardIsLineKey(unsigned KeyNo)
{
    return gBoardHooks.IsLineKey ? gBoardHooks.IsLineKey(KeyNo) : 0;
}
int BoardIsDoingProvision()
{
    return gBoardHooks.IsDoingProvision ? gBoardHooks.IsDoingProvision() : 0;
}
int BoardSendCmd2Server(unsigned code)
{
    return gBoardHooks.send_cmd2server ? gBoardHooks.send_cmd2server(code) : 0;
}

void BoardReqLCMShowInfo(int InfoIndex)
{
    // The hook gets the index unchecked; the 0 to 8 limit applies only to the message sent below.
    if (gBoardHooks.ReqLCMShowInfo) {
        gBoardHooks.ReqLCMShowInfo(InfoIndex);
        return;
    }
    if (InfoIndex < 0 || InfoIndex > 8)
        return;
    PID lcm{};
    GET_PID("LCMEntry", &lcm);
    // A fixed-width copy keeps the message body at 4 bytes whatever the size of int.
    std::int32_t index = InfoIndex;
    TPMsg(kShowInfo, &index, sizeof index, lcm);
}
