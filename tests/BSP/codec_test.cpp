// Codec detection, chip set-up, paths and volumes against the host chips.
#include "board_fixture.h"

#include <algorithm>

#include "BSP/codec.h"
#include "Global/build_profile.h"

using host::BoardLog;
using Lines = std::vector<std::string>;

namespace
{
// The PCM log's lines of one request number, without it.
Lines requests(const char *number)
{
    Lines out;
    std::string prefix = std::string(number) + " ";
    for (const std::string &l : host::board_log(BoardLog::Pcm))
        if (l.rfind(prefix, 0) == 0)
            out.push_back(l.substr(prefix.size()));
    return out;
}

std::ptrdiff_t index_of(const Lines &lines, const std::string &line)
{
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}
} // namespace

TEST_F(BoardTest, DetectionPicksTheChipTheNodeNames)
{
    struct {
        const char *kind; // null: no node
        int result, detected;
        const char *line;
    } table[] = {
        {nullptr, -1, 0, "\nNO  snd soc detected !\nOpen /dev/pcm0 failed!\n"},
        {"nochip", 0, 0, "\nNO  snd soc detected !\n"},
        {"cx20707", 0, 1, "\nCX20707 soc detected !\n######restart 20709, ret 0\nSet Soc 20709 succeed\n"},
        {"cx20709", 0, 1, "\nCX20709 soc detected !\n"},
        {"aic3100", 0, 1, "\naic31xx soc detected !\n"}};
    for (const auto &c : table) {
        SCOPED_TRACE(c.kind ? c.kind : "none");
        BoardAudioResetForTest();
        host::board_reset();
        std::filesystem::remove(file("/dev/pcm0"));
        if (c.kind)
            node("pcm0", c.kind);
        ClearOut();
        EXPECT_EQ(init_pcm_slic(), c.result);
        EXPECT_EQ(zv_snd_ops.detect_status, c.detected);
        EXPECT_EQ(zv_snd_ops.hook_in_snd_soc, c.detected);
        EXPECT_NE(Out().find(c.line), std::string::npos) << Out();
        short frame[160] = {};
        EXPECT_EQ(BSPReadPCM(frame), c.detected ? 80 : -1);
        EXPECT_EQ(GetHookStatus(0), 0);
    }
}

TEST_F(BoardTest, NoChipStillTellsTheDriverTheDeviceType)
{
    node("pcm0", "nochip");
    ASSERT_EQ(init_pcm_slic(), 0);
    char want[96];
    std::snprintf(want, sizeof want,
                  "###### Set Kernel Device Type %x ######\n###### Get Kernel Device Type %x ######\n",
                  DeviceType, DeviceType);
    EXPECT_EQ(Out().rfind(want, 0), 0u) << Out();
    EXPECT_EQ(requests("34"), Lines{std::to_string(DeviceType)});
    EXPECT_EQ(zv_snd_ops.hw_spk_value_table[14], 0); // the null tables
}

TEST_F(BoardTest, TiInitialisationWritesInOrderAndSelectsPagesOnlyOnChange)
{
    node("pcm0", "aic3100");
    ASSERT_EQ(init_pcm_slic(), 0);
    Lines i2c = requests("40");
    ASSERT_GE(i2c.size(), 6u);
    EXPECT_EQ(i2c[0].rfind("r 5 ", 0), 0u);
    EXPECT_EQ(Lines(i2c.begin() + 1, i2c.begin() + 5), (Lines{"w 1 1", "w 4 7", "w 5 147", "w 6 14"}));
    auto first_page1 = index_of(i2c, "w 0 1");
    ASSERT_GT(first_page1, 0);
    EXPECT_EQ(i2c[first_page1 + 1].rfind("r 31 ", 0), 0u); // 159 |= 0xC0 reads first
    EXPECT_EQ(std::count(i2c.begin(), i2c.begin() + first_page1, "w 0 0"), 0);
    EXPECT_EQ(std::count(i2c.begin(), i2c.end(), "w 0 1"), 1);
    EXPECT_EQ(host::board_ti_get(128 + 31), 0xC0);
    EXPECT_EQ(host::board_ti_get(51), 0x08);
    EXPECT_EQ(requests("35"), Lines{"12544"});
    EXPECT_NE(Out().find("Set Soc 3100 succeed\n"), std::string::npos);
    EXPECT_EQ(gDspVersion, 0x90003u);
}

TEST_F(BoardTest, TiMicrophoneMuteWritesTheAdcMuteOnly)
{
    node("pcm0", "aic3100");
    ASSERT_EQ(init_pcm_slic(), 0);
    host::board_ti_set(128 + 47, 0x33);
    host::board_log_clear();
    EXPECT_EQ(aic31xx_volume_set(2, 0, 0xFFFF), 0);
    EXPECT_EQ(requests("40"), Lines{"w 82 128"}); // still on page 0
    EXPECT_EQ(host::board_ti_get(128 + 47), 0x33);
    host::board_log_clear();
    aic31xx_volume_set(3, 0x12, 0x1A);
    EXPECT_EQ(requests("40"),
              (Lines{"w 0 1", "w 36 146", "w 37 146", "w 38 146", "w 0 0", "w 82 0", "w 0 1", "w 47 26"}));
}

TEST_F(BoardTest, HookPollSelfChecksEveryHundredAndFirstCall)
{
    struct {
        const char *kind;
        void (*spoil)();
        const char *bad;
        int healed_reg;
    } table[] = {{"aic3100", [] { host::board_ti_set(4, 0); }, "3100 is bad -.-! reset it\n", 4},
                 {"cx20709", [] { host::board_cx_set(0xF52, 0); }, "cx2070x is bad -.-! reset it\n", 0xF52}};
    for (const auto &c : table) {
        SCOPED_TRACE(c.kind);
        BoardAudioResetForTest();
        host::board_reset();
        node("pcm0", c.kind);
        ASSERT_EQ(init_pcm_slic(), 0);
        host::board_set_hook(1);
        EXPECT_EQ(GetHookStatus(0), 1);
        host::board_set_hook(0);
        EXPECT_EQ(GetHookStatus(0), 0);
        c.spoil();
        ClearOut();
        for (int i = 0; i < 98; ++i)
            GetHookStatus(0);
        EXPECT_EQ(Out(), ""); // 100 polls so far
        GetHookStatus(0);
        EXPECT_EQ(Out().find(c.bad), Out().size() - std::string(c.bad).size()) << Out();
        if (std::string(c.kind) == "aic3100")
            EXPECT_EQ(host::board_ti_get(c.healed_reg), 7);
        else
            EXPECT_EQ(host::board_cx_get(static_cast<std::uint16_t>(c.healed_reg)), 31);
        ClearOut();
        for (int i = 0; i < 101; ++i)
            GetHookStatus(0);
        EXPECT_EQ(Out().find("bad"), std::string::npos); // a sound chip is left alone
    }
}

TEST_F(BoardTest, VolumeStepsStayWithinTheTablesOfEachChip)
{
    struct {
        const char *kind;
        const char *spk14; // log of SpeakerVolumeUp at 14
        const char *mic0;  // log of MicVolumeDown at 0
    } table[] = {{"cx20709", "21 4109 1|21 4110 1", "21 4117 182|21 4118 182"},
                 {"aic3100", "40 w 36 146|40 w 37 146|40 w 38 146", "40 w 82 128"}};
    for (const auto &c : table) {
        SCOPED_TRACE(c.kind);
        BoardAudioResetForTest();
        host::board_reset();
        node("pcm0", c.kind);
        ASSERT_EQ(init_pcm_slic(), 0);
        auto joined = [] {
            std::string s;
            for (const std::string &l : host::board_log(BoardLog::Pcm))
                if (l.rfind("40 w 0 ", 0) != 0) // page selects aside
                    s += (s.empty() ? "" : "|") + l;
            return s;
        };
        BSPOpenSpeaker();
        SpeakerVolume = 14;
        host::board_log_clear();
        SpeakerVolumeUp();
        EXPECT_EQ(SpeakerVolume.load(), 14);
        EXPECT_EQ(joined(), c.spk14);
        MicVolum = 0;
        host::board_log_clear();
        MicVolumeDown();
        EXPECT_EQ(MicVolum.load(), 0);
        EXPECT_EQ(joined(), c.mic0);
    }
}

TEST_F(BoardTest, StoredVolumesAboveTheTopStepOpenAsTheTopStep)
{
    node("pcm0", "cx20709");
    ASSERT_EQ(init_pcm_slic(), 0);
    BoardSetWorkingVolumes(8, 20, 8, 8);
    host::board_log_clear();
    ClearOut();
    BSPOpenHandset();
    EXPECT_EQ(HandsetVolume.load(), 14);
    EXPECT_EQ(Out(), "BSP: OpenHandset HandsetVolume :14, MicVolum 8\n");
    EXPECT_EQ(host::board_log(BoardLog::Pcm)[0], "23 1");
    EXPECT_EQ(host::board_log(BoardLog::Pcm)[1], "21 4109 239"); // handset earpiece step 14
    EXPECT_EQ(UseHandFree(), 0);

    struct {
        int gain, step;
    } gains[] = {{-6, 2}, {-4, 4}, {-2, 6}, {0, 8}, {2, 10}, {3, 8}, {4, 12}, {6, 14}};
    for (const auto &g : gains) {
        EXPECT_EQ(CodecSetRxGain(0, g.gain), 0);
        EXPECT_EQ(MicVolum.load(), g.step) << g.gain;
    }
    SetCodec_16KHz();
    SetCodec_8KHz();
    EXPECT_EQ(CodecSamples, 8000);
}

TEST_F(BoardTest, TiTalkModesRouteByDeviceType)
{
    node("pcm0", "aic3100");
    ASSERT_EQ(init_pcm_slic(), 0);
    struct {
        std::uint16_t device;
        int handset_mic;
    } table[] = {{DEVICE_TYPE_EXPANSION_MODULE, 16}, {DEVICE_TYPE_PHONE_2LINE_A, 64}};
    for (const auto &c : table) {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = c.device;
        BuildProfileSetForTest(p);
        host::board_log_clear();
        EXPECT_EQ(aic31xx_switch_talk_mode(1), 0);
        Lines i2c = requests("40");
        EXPECT_NE(index_of(i2c, "w 48 " + std::to_string(c.handset_mic)), -1); // 176 = page 1 reg 48
        BuildProfileResetForTest();
    }
    host::board_ti_set(128 + 32, 0xFF);
    aic31xx_switch_talk_mode(3);
    EXPECT_EQ(host::board_ti_get(128 + 32), 0xFF); // 160 = (160 & 0x7F) | 0x80
    aic31xx_switch_talk_mode(0);
    EXPECT_EQ(host::board_ti_get(128 + 32), 0x7F);
    EXPECT_EQ(host::board_ti_get(63), 200);
    host::board_log_clear();
    EXPECT_EQ(aic31xx_switch_talk_mode(2), 0); // no routing of its own
    EXPECT_TRUE(requests("40").empty());
}

TEST_F(BoardTest, PcmFramesComeFromTheInputFileThenSilenceAndGoToTheOutputFile)
{
    node("pcm0", "cx20709");
    std::vector<short> in(120);
    for (int i = 0; i < 120; ++i)
        in[i] = static_cast<short>(i + 1);
    std::ofstream(file("/dev/pcm0.in"), std::ios::binary)
        .write(reinterpret_cast<const char *>(in.data()),
               static_cast<std::streamsize>(in.size() * sizeof(short)));
    ASSERT_EQ(init_pcm_slic(), 0);
    short frame[80];
    ASSERT_EQ(BSPReadPCM(frame), 80);
    EXPECT_EQ(frame[0], 1);
    EXPECT_EQ(frame[79], 80);
    ASSERT_EQ(BSPReadPCM(frame), 80); // 40 samples left, then silence
    EXPECT_EQ(frame[39], 120);
    EXPECT_EQ(frame[40], 0);
    ASSERT_EQ(BSPReadPCM(frame), 80);
    EXPECT_EQ(frame[0], 0);
    EXPECT_EQ(BSPWritePCM(frame), 80);
    EXPECT_EQ(BSPWritePCM(frame), 80);
    EXPECT_EQ(std::filesystem::file_size(file("/dev/pcm0.out")), 320u);
    for (const std::string &l : host::board_log(BoardLog::Pcm))
        EXPECT_TRUE(l.rfind("2 ", 0) != 0 && l.rfind("7 ", 0) != 0) << l; // frames are not logged
}
