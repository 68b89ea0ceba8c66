// The bridge's other services: configuration saves, screen keys back to the
// processes, the directory tick and the menu auto-test.
#include <cstring>

#include "Cfg/CfgStore.h"
#include "RTOS/midware/log/zv_log.h"
#include "RTOS/oss/vos/vos_task.h"
#include "lcmcfg/lcm_bridge.h"

LcmHooks gLcmHooks;
HOOK_TABLE_REPORT(gLcmHooks);
int MenuAutoTestFlag;
int MenuMsgCnt, MenuLoopCnt;
int MenuTestIntervel = 30;

// The auto-test script: GUI message and repeat count per row. Only its
// opening rows are kept; the test never starts in this build.
const int16_t MenuTestEventTab[][2] = {
    {2070, 1}, {2350, 1}, {2049, 1}, {2110, 2}, {2060, 3},
};
const int MenuTestEventRows = sizeof MenuTestEventTab / sizeof MenuTestEventTab[0];

namespace
{

constexpr WORD16 kScreenKeyAccount = 502;
constexpr WORD16 kLineKeyOn = 482;
constexpr WORD16 kLineKeyOff = 486;

int s_row, s_repeat;

void send_to(const char *name, WORD16 event, const void *data, WORD16 len)
{
    PID to{};
    GET_PID(name, &to);
    TPMsg(event, data, len, to);
}

} // namespace

// The save takes the global lock itself, only while it reads the record:
// held across the file write it stopped the 10 ms scan for the write's time.
void GuiSaveCfgData()
{
    SaveCfg2Flash(0);
    zv_printf("SaveCfg2Flash\n");
}

void LcmSetRegisterStatus(int, int rc)
{
    zv_printf(rc != 0 ? "send msg:CALL_REGISTER_OK 0 \n" : "send msg:CALL_REGISTER 0\n");
}

int GetDssLineEvent(int line)
{
    static constexpr int kLineEvents[4] = {2073, 2074, 2111, 2112};
    return line >= 0 && line < 4 ? kLineEvents[line] : 0;
}

void OpenLdapUpdateTimer()
{
    OpenLdapTmerFlag = 2;
}
void CloseLdapUpdateTimer()
{
    OpenLdapTmerFlag = 0;
}

void SetLdapUpdateTimer()
{
    if (OpenLdapTmerFlag != 0)
        EXTRA_SET_TIMER(10, 2, 0);
}

void MenuAutoTest()
{
    if (MenuMsgCnt == 0)
        s_row = s_repeat = 0;
    ++MenuMsgCnt;
    EXTRA_SET_TIMER(static_cast<WORD32>(MenuTestIntervel), 3, 0);
    if (s_repeat < MenuTestEventTab[s_row][1]) {
        LCMSendMessage(static_cast<uint16_t>(MenuTestEventTab[s_row][0]), nullptr, 0, MiniGuiPid);
        ++s_repeat;
        return;
    }
    s_repeat = 0;
    if (++s_row >= MenuTestEventRows) {
        s_row = 0;
        ++MenuLoopCnt;
        zv_printf("======Menu Loop cnt = %d, Msg cnt = %d=====\n", MenuLoopCnt, MenuMsgCnt);
    }
}

void LCMSendKeyEvent(int event, const void *data)
{
    BYTE four[4] = {};
    if (data != nullptr)
        std::memcpy(four, data, sizeof four);
    switch (event) {
    case kScreenKeyAccount: {
        BYTE rec[12] = {}; // zero PHY_INFO, the account, 4 zero bytes
        std::memcpy(rec + 4, four, 4);
        send_to("FXSCallPro", static_cast<WORD16>(event), rec, sizeof rec);
        return;
    }
    case 2311:
    case 2312:
        send_to("CallCtlPro", static_cast<WORD16>(event), four, sizeof four);
        return;
    case EV_LCM_SAVE_CFG:
        send_to("LCMEntry", EV_LCM_SAVE_CFG, nullptr, 0);
        return;
    default:
        break;
    }
    send_to("FXSCallPro", static_cast<WORD16>(event), four, sizeof four);
    if ((event == kLineKeyOn || event == kLineKeyOff) && gLcmHooks.SendLineStatus) {
        uint16_t line = 0;
        std::memcpy(&line, four + 2, 2);
        gLcmHooks.SendLineStatus(line, event == kLineKeyOn ? 1 : 0);
    }
}

void MiniguiSendKeyEvent(int event)
{
    const BYTE phy[4] = {};
    LCMSendKeyEvent(event, phy);
}
