// The engine dispatcher: channel and command checks, the decode clamp, the
// detector verdicts by mode, and the stand-in engine's coders.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "Cfg/CfgRecord.h"
#include "Media/engine_double.h"
#include "Media/media_if.h"
#include "RTOS/midware/log/zv_log.h"
#include "support/log_capture.h"

namespace
{

int g_big = 30000;
// Writes 240 samples whatever length is asked for, so the buffer must hold that many. Even samples
// are negative and odd ones positive, which reaches both ends of the clamp.
int Loud(int, const unsigned char *, short *pcm, int) // writes 240 samples
{
    for (int i = 0; i < 240; ++i)
        pcm[i] = static_cast<short>(i % 2 ? g_big : -g_big);
    return 0;
}

struct DetScript {
    int duration, event;
};
DetScript g_det;
// The engine takes a plain function pointer, which cannot carry state, so the verdict to give is
// passed through g_det.
int Det(int, const short *, int *d, int *e)
{
    *d = g_det.duration;
    *e = g_det.event;
    return 0;
}

class MediaIfTest : public ::testing::Test
{
  protected:
    LogCapture log_;
    void SetUp() override
    {
        MediaIfResetForTest();
        LogCapture::Clear();
        a_ = Sys_Channel_Attribute_Struct{};
    }
    // FAXDetectMode sits in the global CfgBuffer, which MediaIfTest has to put back itself.
    void TearDown() override
    {
        EngineDoubleRemove();
        MediaIfResetForTest();
        CfgBuffer.FAXDetectMode[0] = 0;
    }
    // Calls share the fixture's buffers, so what one command writes is there for the next. Command
    // 1 codes near_ into nearPkt_, and command 2 decodes peerPkt_ into peer_.
    int Cmd(int c, void *add = nullptr)
    {
        return Media_Moudule_Interface(c, &a_, near_, peer_, nearPkt_, peerPkt_, add);
    }
    Sys_Channel_Attribute_Struct a_{};
    short near_[240] = {}, peer_[240] = {};
    unsigned char nearPkt_[512] = {}, peerPkt_[512] = {};
};

} // namespace

TEST_F(MediaIfTest, ChannelAndCommandAreChecked)
{
    // Valid channels are 0 to 15, so 16 and -1 are the nearest values outside and 15 is the last
    // one accepted.
    a_.Channel_Id = 16;
    EXPECT_EQ(Cmd(1), -1);
    EXPECT_EQ(LogCapture::Text(), "MediaIf: Cmd 1 Chn 16 ERR!\n");
    a_.Channel_Id = -1;
    EXPECT_EQ(Cmd(2), -1);
    a_.Channel_Id = 15;
    LogCapture::Clear();
    EXPECT_EQ(Cmd(7), -1);
    EXPECT_EQ(LogCapture::Text(), "MediaIf: Cmd Invalid!\n");
    for (int c : {1, 2, 3, 4, 5, 6, 9})
        EXPECT_EQ(Cmd(c), 0) << c;
    // command 4 touches no buffer
    std::fill(std::begin(near_), std::end(near_), 7);
    Cmd(4);
    EXPECT_EQ(near_[0], 7);
    EXPECT_EQ(peer_[0], 0);
}

TEST_F(MediaIfTest, DecodedAudioIsClampedOverTheWholeBlock)
{
    gMediaEngine.g723_decode_api = Loud;
    gMediaEngine.g711_expand = [](int, const unsigned char *, short *pcm, int, int) {
        for (int i = 0; i < 240; ++i)
            pcm[i] = 30000;
        return 0;
    };
    a_.Channel_State = 1;
    a_.DeCoder_Model = 4;
    a_.DeCoder_Data_Length = 24;
    Cmd(2);
    // The 24 bytes of codec 4 decode to 240 samples, and the clamp to 28000 either way must reach
    // the last of them.
    EXPECT_EQ(Decode_Len, 240);
    for (int i = 0; i < 240; ++i)
        ASSERT_EQ(peer_[i], i % 2 ? 28000 : -28000) << i;
    // G.711: 80 samples are the decode; the clamp stops there
    a_.DeCoder_Model = 0;
    // The stub still writes 240 samples of 30000, but 80 bytes of G.711 are only 80 samples.
    // Sample 79 is clamped and sample 80 keeps 30000, which marks the exact end of the clamp.
    a_.DeCoder_Data_Length = 80;
    Cmd(2);
    EXPECT_EQ(Decode_Len, 80);
    EXPECT_EQ(peer_[79], 28000);
    EXPECT_EQ(peer_[80], 30000);
}

TEST_F(MediaIfTest, VerdictsOfTheDtmfAndFaxDetector)
{
    // The absent detector writes nothing: nothing was heard.
    a_.Dtmf_On_Off = 1;
    a_.PCM_Data_Length = 80;
    Cmd(1);
    EXPECT_EQ(a_.Detecting_Signal_Type, 0);
    EXPECT_EQ(a_.Detector_Signal_Type, 0);
    gMediaEngine.tone_det_api = Det;
    struct {
        int mode, noReport, duration, event;
        int type, detecting;
        const char *log;
    } table[] = {
        {1, 0, 40, 36, 120, 0, "Chn 0 FAX Event=36\n"},
        {0, 0, 40, 36, 0, 0, "Chn 0 FAX Event=36\n"},
        {0, 0, 40, 32, 120, 0, "Chn 0 FAX Event=32\n"},
        {1, 0, 40, 32, 0, 0, "Chn 0 FAX Event=32\n"},
        {1, 0, 40, 39, 120, 0, "Chn 0 FAX Event=39\n"},
        {0, 1, 40, 39, 0, 0, "Chn 0 FAX Event=39\n"},
        {0, 0, 0, 5, 0, 1, ""},
        {0, 0, 120, 5, 1, 0, "Chn 0 Dtmf Event=5 Duration=120 Tick="},
    };
    // Event 36 counts as fax, type 120, in mode 1 and event 32 in mode 0; the other way round they
    // are only logged. A duration of 0 means a digit is still being heard, and a duration of 120
    // reports it as type 1.
    for (const auto &c : table) {
        a_ = Sys_Channel_Attribute_Struct{};
        a_.Dtmf_On_Off = 1;
        a_.PCM_Data_Length = 80;
        CfgBuffer.FAXDetectMode[0] = static_cast<uint8_t>(c.mode);
        NoNeedReport = c.noReport;
        g_det = {c.duration, c.event};
        LogCapture::Clear();
        uint16_t words[4] = {};
        Cmd(1, words);
        EXPECT_EQ(a_.Detector_Signal_Type, c.type) << c.event << " mode " << c.mode;
        EXPECT_EQ(a_.Detecting_Signal_Type, c.detecting) << c.event;
        // Only the start of the log is compared, because the tick at the end of the digit line
        // varies. An empty expected text therefore matches anything.
        EXPECT_EQ(LogCapture::Text().rfind(c.log, 0), 0u) << LogCapture::Text();
        if (c.type == 1) {
            EXPECT_EQ(words[0], c.duration);
            EXPECT_EQ(words[1], 16);
        }
    }
    // detection runs on channels 0..3 only
    a_ = Sys_Channel_Attribute_Struct{};
    // The same verdict of 120 and 5 gave type 1 on channel 0, so the 0 here comes from the channel
    // alone.
    a_.Channel_Id = 4;
    a_.Dtmf_On_Off = 1;
    a_.PCM_Data_Length = 80;
    g_det = {120, 5};
    Cmd(1);
    EXPECT_EQ(a_.Detector_Signal_Type, 0);
}

TEST_F(MediaIfTest, TheStandInEngineCodesG711AndLogsCommands)
{
    EngineDoubleInstall();
    struct {
        short pcm;
        unsigned char ulaw, alaw;
    } table[] = {
        {0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {1000, 0xCE, 0xFA}, {-32768, 0x00, 0x2A}, {32767, 0x80, 0xAA}};
    for (const auto &c : table) {
        EXPECT_EQ(EngineDoubleLinearToUlaw(c.pcm), c.ulaw) << c.pcm;
        EXPECT_EQ(EngineDoubleLinearToAlaw(c.pcm), c.alaw) << c.pcm;
        // decoding comes back within the step of the law
        EXPECT_NEAR(EngineDoubleUlawToLinear(c.ulaw), c.pcm, 1100) << c.pcm;
        EXPECT_NEAR(EngineDoubleAlawToLinear(c.alaw), c.pcm, 1100) << c.pcm;
    }
    // The ramp runs from -12000 to 11700. A-law steps are 512 wide above 8192, so a rounded sample
    // is at most 256 off, just inside the 260 allowed below.
    for (int i = 0; i < 80; ++i)
        near_[i] = static_cast<short>(i * 300 - 12000);
    a_.Channel_State = 1;
    a_.PCM_Data_Length = 80;
    a_.Coder_Model = 8;
    Cmd(1);
    a_.DeCoder_Model = 8;
    a_.DeCoder_Data_Length = 80;
    // The coded packet becomes the decoder's input, which closes the loop from near_ to peer_.
    std::copy(nearPkt_, nearPkt_ + 80, peerPkt_);
    Cmd(2);
    for (int i = 0; i < 80; ++i)
        ASSERT_NEAR(peer_[i], near_[i], 260) << i;
    EXPECT_EQ(EngineDoubleLog(), "engine: cmd 1 chn 0\nengine: cmd 2 chn 0\n");
    EngineDoubleHear(0, 11, 20);
    a_.Dtmf_On_Off = 1;
    a_.Channel_State = 0;
    for (int i = 0; i < 3; ++i)
        Cmd(1);
    EXPECT_EQ(a_.Detecting_Signal_Event, 11);
    EXPECT_EQ(a_.Detector_Signal_Type, 1);
}
