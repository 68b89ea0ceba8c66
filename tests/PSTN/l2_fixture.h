// The line unit in the kernel test harness: the real "FXSCallPro", recorders
// in the rows of "CallCtlPro", "LCMEntry" and "ExpMPro", the board's host
// back-end and the 10 ms scan on every stepped tick.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "BSP/board.h"
#include "BSP/board_audio.h"
#include "Global/build_profile.h"
#include "PSTN/l2_hooks.h"
#include "PSTN/l2_process.h"
#include "PSTN/l2_scan.h"
#include "RTOS/oss/oss_sche.h"
#include "RTOS/oss/oss_test_harness.h"
#include "RTOS/oss/oss_timer.h"
#include "RTOS/oss/vos/vos_scan.h"
#include "RTOS/oss/vos/vos_task.h"
#include "host/board_dev.h"
#include "support/unit_fixture.h"

namespace l2_test
{
enum : WORD32 { kCallCtl = 5, kLine = 6, kLcm = 8, kExpM = 9 };
// The 10 ms scan as the media server's step runner runs it, with only the
// line's two steps (hook and keypad scan, then the call test) in their order.
inline void LineScan10ms()
{
    if (voip_system_start.load(std::memory_order_acquire) != 1)
        return;
    taskLock();
    PSTNStatusScan();
    do_call_test();
    taskUnlock();
}
} // namespace l2_test

class LineUnitTest : public UnitFixture
{
  protected:
    LineUnitTest() : UnitFixture("zvl", {"dev"}) {}
    void Reset() override
    {
        gL2Hooks = L2Hooks{};
        L2ScanResetForTest();
        BoardKeysResetForTest();
        BoardAudioResetForTest();
        host::board_reset();
        BuildProfileResetForTest();
    }
    // Before Start(): the profile and the board's nodes.
    void SetUp() override
    {
        UnitFixture::SetUp();
        // The harness's stepping thread sends as no task, which the kernel
        // notes on every send.
        LogCapture::Drop("SelfTaskTCB is NULL !!!\r");
        write("/dev/expand", "");
        OSS_TestReset();
    }
    void TearDown() override
    {
        OSS_TestReset();
        gOssProcHooks = OssProcHooks{};
        gOssHooks.Scan_10ms = nullptr;
        voip_system_start.store(0);
        UnitFixture::TearDown();
    }
    void Profile(std::uint16_t device, std::uint16_t channels)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = device;
        p.isPhone = device >= DEVICE_TYPE_AUTO_ANSWER_PHONE && device <= DEVICE_TYPE_PHONE_4LINE_D ? 1 : 0;
        p.phyChnNums = channels;
        for (int c = 0; c < 4; ++c)
            p.fxsOrFxo[c] = 1;
        BuildProfileSetForTest(p);
    }
    // scan_only: a recorder in the row of "FXSCallPro" too, with the scan's
    // data set up as the process would.
    void Start(bool scan_only = false)
    {
        init_keypad();
        init_pcm_slic();
        for (const char *n : {"CallCtlPro", "LCMEntry", "ExpMPro"})
            OSS_TestPlay(n);
        if (scan_only)
            OSS_TestPlay("FXSCallPro");
        gOssProcHooks.FXSCallPro = FXSCallPro;
        gOssHooks.Scan_10ms = l2_test::LineScan10ms;
        ASSERT_EQ(OSS_TestStart(), 0u);
        ASSERT_TRUE(OSS_TestWaitIdle());
        if (scan_only) {
            GET_PID("FXSCallPro", &FXSCallPID);
            GET_PID("LCMEntry", &CFGPID);
            GET_PID("CallCtlPro", &L2CallCtlPID);
            GET_PID("ExpMPro", &ExpMPID);
            FXSDataInit();
            PSTNCanScanFlag = 1;
        }
        voip_system_start = 1;
        ClearOut();
    }
    void Ticks(WORD32 n) { OSS_TestStepTicks(n); }
    void Key(std::uint32_t raw, unsigned ms) { host::board_keys_push(raw, ms / 10); }

    // Messages a row got after its start message.
    static std::vector<OssTestMsg> Got(WORD32 row)
    {
        std::vector<OssTestMsg> out;
        for (const OssTestMsg &m : OSS_TestTranscript(row))
            if (m.event != DevicePowerOnEvent)
                out.push_back(m);
        return out;
    }
    static std::vector<BYTE> Phy(WORD16 chn, WORD16 line)
    {
        return {static_cast<BYTE>(chn), static_cast<BYTE>(chn >> 8), static_cast<BYTE>(line),
                static_cast<BYTE>(line >> 8)};
    }
};
