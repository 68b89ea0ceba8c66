// Every message id call control knows, in every state of the basic call,
// on the module, an adapter and a single-account phone: each is handled or
// logged as unprocessed, and the process lives on. And a soak of many calls
// that must leave no channel busy, no timer running and no buffer taken.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "Call/CallCtlData.h"
#include "Call/CallPeers.h"
#include "CallScript.h"
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "host/paths.h"
#include "scenario.h"

namespace
{

const uint16_t kIds[] = {
    // from the SIP process
    513, 517, 519, 521, 533, 540, 542, 768, 771, 772, 774, 776, 791, 797, 798, 799, 800, 801, 802, 803, 805,
    806, 807,
    // from the line process
    3, 12, 21, 256, 265, 267, 268, 269, 270, 272, 273, 282, 284, 286, 287, 289, 290, 295, 355, 356, 359, 367,
    368, 388, 416, 433, 434, 435, 436, 437, 438, 439, 440, 448, 449, 451, 455, 456, 457, 459, 460, 461, 464,
    486, 487, 488, 493, 495, 497,
    // media server, screen, action URI, timers, no sender here
    317, 322, 353, 387, 2311, 2312, 500, 501, 4096, 4097, 4098, 4099, 4100, 4101, 4102, 4103, 291, 304, 308,
    310, 311};
const uint16_t kStates[] = {96, 97, 98, 99, 100, 101, 102, 134, 135};

class Sweep : public ::testing::TestWithParam<const char *>
{
};

TEST_P(Sweep, EveryIdInEveryState)
{
    std::ostringstream script;
    script << "profile " << GetParam() << "\nstart\n";
    for (uint16_t state : kStates)
        for (uint16_t id : kIds)
            script << "state 0 0 " << state << "\nsend " << id
                   << (id >= 513 && id < 1000 ? " cid=3 did=4 aid=0" : "") << "\n";
    script << "send 2311\n";
    const std::vector<std::string> lines = CallScriptRun(script.str(), Root());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(CallScriptGrep(lines, "ERROR").size(), 0u);
    EXPECT_NE(lines.back().find("LCM Enter MenuCfg"), std::string::npos) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Profiles, Sweep, ::testing::Values("module", "adapter", "phone1"));

// A kernel with fake partners; every message to them is dropped.
struct Kernel {
    explicit Kernel(const char *profile)
    {
        OSS_TestReset();
        CallScriptProfile(profile);
        SetDefaultCfg(&CfgBuffer);
        SaveCfg2Flash(0);
        gOssProcHooks.CallCtlPro = CallCtlPro;
        OSS_TestPlay("SIPPro");
        OSS_TestPlay("FXSCallPro");
        OSS_TestPlay("LCMEntry");
        gOssProcHooks.CallCtlPro = CallCtlPro;
        OSS_TestStart();
        OSS_TestWaitIdle();
        GET_PID("SIPPro", &SIPProPID);
        GET_PID("FXSCallPro", &FXSCallPID);
    }
    ~Kernel()
    {
        OSS_TestReset();
        gOssProcHooks = OssProcHooks{};
        BuildProfileResetForTest();
    }
    static void Send(uint16_t id, const void *data, uint16_t len)
    {
        TPMsg(id, data, len, CallPID);
        OSS_TestWaitIdle();
    }
};

TEST(CallSoak, TenThousandCallsLeaveNothingBehind)
{
    host::set_root(Root());
    Kernel k("adapter");
    const long buffers = OSS_UBOutstanding();
    const WORD32 timers = OSS_RunningTimers(); // the link process keeps its own
    for (int i = 0; i < 10000; ++i) {
        const int32_t cid = 100 + i;
        if (i % 2 == 0) {
            P_CS_SETUP_Struct in{};
            in.SipInfo = {i, cid, -1, 0};
            Kernel::Send(EV_CALL_SETUP, &in, sizeof in);
            P_CS_RELEASE_Struct rel{};
            rel.SipInfo = in.SipInfo;
            Kernel::Send(EV_P_CS_RELEASE, &rel, sizeof rel);
        } else {
            HookOffStruct off{};
            off.aid = -1;
            Kernel::Send(EV_L2_OFFHOOK, &off, sizeof off);
            DTMFInfoStruct dial{};
            std::strcpy(dial.Number, "1234");
            dial.len = 4;
            Kernel::Send(EV_CALL_DIAL_NUMBER, &dial, sizeof dial);
            P_CS_SETUPACK_Struct sent{};
            sent.SipInfo = {-1, cid, -1, 0};
            Kernel::Send(EV_CALL_SETUP_SENT, &sent, sizeof sent);
            Kernel::Send(EV_L2_ONHOOK, &off.PhyInfo, sizeof off.PhyInfo);
            Kernel::Send(EV_CALL_RELEASE_DONE, &sent, sizeof sent);
        }
    }
    EXPECT_EQ(AllChnIsIdle(), 1);
    EXPECT_EQ(GetCallCtlState(0), CS_STATE_IDLE);
    EXPECT_EQ(OSS_RunningTimers(), timers);
    EXPECT_EQ(OSS_UBOutstanding(), buffers);
    host::set_root("");
}

} // namespace
