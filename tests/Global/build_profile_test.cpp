/*
 * Pins the device identity of this build, the switching of that identity by tests, and the engine
 * calls that do nothing here. The profile, the LED flags and the LED hook are globals shared by
 * the tests, so a test that changes one puts it back before it ends. Engine calls are judged by
 * their zero results and by comparing buffers with copies taken beforehand. Messages to the FXO
 * process must come back with a nonzero result.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Global/absent_engines.h"
#include "Global/build_profile.h"

TEST(BuildProfile, ThisBuildIsTheExpansionModule)
{
    EXPECT_EQ(DeviceType, DEVICE_TYPE_EXPANSION_MODULE);
    EXPECT_EQ(DevSubType, 2);
    EXPECT_EQ(IsPhone, 0);
    EXPECT_EQ(IsLcdPhone, 1);
    EXPECT_EQ(PhyChnNums, 1);
    EXPECT_EQ(LineNums, 4);
    EXPECT_EQ(AidNums, 4);
    EXPECT_EQ(LineKeyNums, 4);
    EXPECT_EQ(MemoryKeyNums, 20);
    EXPECT_EQ(ProgKeyNums, 13);
    EXPECT_EQ(MaxConfLineNums, 5);
    // With one physical channel only entry 0 holds a type; -1 marks a position without a channel.
    EXPECT_EQ(Fxs_or_Fxo[0], 2);
    EXPECT_EQ(Fxs_or_Fxo[3], -1);
    EXPECT_EQ(CodecSamples, 8000);
    EXPECT_STREQ(ProductTypeStr, "743");
    EXPECT_STREQ(TitleStr, "EXPAND");
    EXPECT_STREQ(BootFileName, "boot_743.bin");
    EXPECT_STREQ(ImgFileName, "img_743.bin");
    EXPECT_STREQ(WebFileName, "web_743.bin");
    EXPECT_STREQ(CommCfgFileName, "cfg_743.bin");
    EXPECT_STREQ(FactoryCfgFileName, "factory_743.bin");
    EXPECT_STREQ(UnifontFileName, "unifont.ttf");
    EXPECT_STREQ(ZV_SD_DIR, "/tmp/sd");
    EXPECT_EQ(dtmf_level, -16);
    EXPECT_EQ(user_tone_level, -24);
    EXPECT_EQ(NeedShowCpu, 26248);
    EXPECT_EQ(NET_RECV_BYTES_10MS, 8192);
}

TEST(BuildProfile, DeviceTypeCodesAreDistinct)
{
    // The codes run without gaps from the first role name to the last.
    EXPECT_LT(DEVICE_TYPE_EXPANSION_MODULE, DEVICE_TYPE_CHANNEL_UNIT_B);
    // The 1 makes the count include both ends: 39 codes lie 38 apart.
    EXPECT_EQ(DEVICE_TYPE_CHANNEL_UNIT_B - DEVICE_TYPE_EXPANSION_MODULE + 1, 39);
}

TEST(BuildProfile, TestSwitchSetsAnotherProfileAndRestores)
{
    // The values fill the struct in declaration order, so the fifth, 4, is what PhyChnNums must
    // return. Moving a member in the struct would silently shift them.
    BuildProfile gw{DEVICE_TYPE_FXS_GATEWAY_8, 0, 0, 0, 4, 16, 8, {1, 1, 1, 1}};
    BuildProfileSetForTest(gw);
    EXPECT_EQ(DeviceType, DEVICE_TYPE_FXS_GATEWAY_8);
    EXPECT_EQ(PhyChnNums, 4);
    EXPECT_EQ(Fxs_or_Fxo[3], 1);
    // Without this the later tests would run with the gateway's profile.
    BuildProfileResetForTest();
    EXPECT_EQ(DeviceType, DEVICE_TYPE_EXPANSION_MODULE);
    EXPECT_EQ(AidNums, 4);
    EXPECT_EQ(Fxs_or_Fxo[1], -1);
}

TEST(AbsentEngines, ReturnZeroAndWriteNothing)
{
    short pcm[80];
    unsigned char pkt[64];
    // Nonzero patterns are used so that an engine writing silence or zeros would also be noticed.
    std::memset(pcm, 0x5A, sizeof pcm);
    std::memset(pkt, 0xA5, sizeof pkt);
    short pcm_before[80];
    unsigned char pkt_before[64];
    std::memcpy(pcm_before, pcm, sizeof pcm);
    std::memcpy(pkt_before, pkt, sizeof pkt);
    // These are passed by pointer and start nonzero, so a callee that clears or sets them is
    // caught at the end.
    int len = 7, dur = 3, ev = 4;

    // The calls in a braced list run from left to right. The buffers are compared once after all
    // of them, so a difference shows that some call wrote, but not which one.
    int results[] = {
        g711_compress(0, pcm, pkt, 80, 0),
        g711_expand(0, pkt, pcm, 80, 0),
        g729_encode_api(0, pcm, pkt, 80),
        g729_decode_api(0, pkt, pcm, 10),
        g723_encode_api(0, pcm, pkt, 80),
        g723_decode_api(0, pkt, pcm, 24),
        g726_encode_channel(0, pcm, pkt, 80),
        g726_decode_channel(0, pkt, pcm, 40),
        g722_encode_channel(0, pcm, pkt, 80),
        g722_decode_channel(0, pkt, pcm, 80),
        gsm0610_encode(0, pcm, pkt, 160),
        gsm0610_decode(0, pkt, pcm, 33),
        tone_det_api(0, pcm, &dur, &ev),
        Tone_Detector(0, pcm),
        off_hook_detect(0, pcm),
        user_tone_gen_api(0, 1, pcm),
        T38_rx_api(0, pcm, pkt, &len),
        T38_tx_api(0, pcm),
        ADSI_Rx_Process(pcm, 80, pkt),
        ADSI_Tx_Process(0, 1, pcm, pkt),
        Cid_Fsk_Receive(0),
        FAX_Signal_Detector(0),
        V21FLAG_Detector(0),
        gain_adj(pcm, 80),
        FXOConnectStatus(0),
        GetLineRingState(1),
        GetLifeLineStatus(),
        ReqDetectLifeLine(0),
        DaaSetTxGain(0, 3),
        FXOACTerminationSet(0, 1),
        GetVoiceRecordIndex(),
    };
    for (int r : results)
        EXPECT_EQ(r, 0);
    EXPECT_EQ(std::memcmp(pcm, pcm_before, sizeof pcm), 0);
    EXPECT_EQ(std::memcmp(pkt, pkt_before, sizeof pkt), 0);
    EXPECT_EQ(len, 7);
    EXPECT_EQ(dur, 3);
    EXPECT_EQ(ev, 4);
}

TEST(AbsentEngines, LoopCurrentIsNine)
{
    // Channels beyond the single physical one are tried too, since the value must not depend on
    // the channel.
    for (int chn : {0, 1, 3, 7})
        EXPECT_EQ(FXOLoopCurrent(chn), 9);
}

namespace
{
int g_led_calls = 0;
int g_led_last = -1;
// Stands in the LED hook and records how often it was called and with what last value.
void led(int on)
{
    g_led_calls++;
    g_led_last = on;
}
} // namespace

TEST(RingLed, StopLeavesTheLedLitWhileHeldOn)
{
    gBuildProfileHooks.SetLedStatus = led;
    ReqRingLedFlash();
    EXPECT_EQ(LedRingFlag, 1);
    // While the LED is held on, stopping clears the flash flag but must not call the hook, so the
    // count stays 0. Once the hold is released, the second stop makes exactly one call, with 0.
    ChnLedMustOn = 1;
    StopRingLedFlash();
    EXPECT_EQ(LedRingFlag, 0);
    EXPECT_EQ(g_led_calls, 0);
    ChnLedMustOn = 0;
    ReqRingLedFlash();
    StopRingLedFlash();
    EXPECT_EQ(g_led_calls, 1);
    EXPECT_EQ(g_led_last, 0);
    // The hook is global; left set, it would keep calling this recorder from other tests.
    gBuildProfileHooks.SetLedStatus = nullptr;
}

#include "RTOS/oss/proc_if.h"

TEST(AbsentEngines, MessagesToTheFxoProcessAreRefused)
{
    // The process number is 0 here, and both ways of sending must report a nonzero result instead
    // of seeming to deliver the message.
    EXPECT_EQ(FXOCallPID.pno, 0);
    char data[4] = {1, 2, 3, 4};
    EXPECT_NE(TPMsg(263, data, sizeof data, FXOCallPID), 0u);
    EXPECT_NE(APMsg(263, data, sizeof data, FXOCallPID), 0u);
}
