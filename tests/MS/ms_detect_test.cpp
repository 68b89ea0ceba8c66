// The detector's verdicts through the engine double, each to its receiver
// (line process, FXO line process, call control), and the caller-ID
// messages received on FXO ports.
#include "MS/ms_fixture.h"

#include <functional>

#include "Cfg/CfgRecord.h"
#include "Global/absent_engines.h"
#include "MS/ms_signal.h"
#include "Global/records/l2_types.h"
#include "RTOS/oss/oss_test_harness.h"

namespace
{

// The three rows must stay consecutive, as the tests index their message counts with row - kCall.
constexpr WORD32 kCall = 5, kLine = 6, kFxo = 7; // rows of the process table
// The line process and call control as the wiring hands them to the detector.
PID g_line, g_call;

// The three receivers are played by the task harness, which records each message. Tests feed a
// verdict into the engine double, run frames through the detector and read the transcript of each
// row.
class DetectTest : public MediaTest
{
  protected:
    // The order matters: rows are declared before the start, PIDs are looked up once the processes
    // run and are idle, and the engine double is in place before MSDspLibIni sets up the channels.
    void SetUp() override
    {
        MediaTest::SetUp();
        OSS_TestReset();
        OSS_TestPlayRow(kCall, "CallCtlPro");
        OSS_TestPlayRow(kLine, "FXSCallPro");
        OSS_TestPlayRow(kFxo, "FXOCallPro");
        ASSERT_EQ(OSS_TestStart(), 0u);
        ASSERT_TRUE(OSS_TestWaitIdle());
        GET_PID("FXSCallPro", &g_line);
        GET_PID("CallCtlPro", &g_call);
        GET_PID("FXOCallPro", &FXOCallPID);
        // Both hooks read the globals at the time of the call, so the detector gets the PIDs
        // looked up for this test.
        gMSSignalHooks.LinePid = [] { return g_line; };
        gMSSignalHooks.CallPid = [] { return g_call; };
        OSS_TestStepTicks(30); // past the FXO digit gate of a first digit
        EngineDoubleInstall();
        MSDspLibIni();
    }
    // These globals outlive the fixture, so each one goes back to its neutral value here. For the
    // tone settings that is -1 for the type and 0xFFFF for the DTAS index.
    void TearDown() override
    {
        OSS_TestReset();
        FXOCallPID = PID{};
        gMSSignalHooks = MSSignalHooks{};
        CfgBuffer.FXODetectDisToneFlag = 0;
        CfgBuffer.FXOSilenceDisFlag = 0;
        CfgBuffer.CallerIDScheme[0] = 0;
        DetectToneNum = 0;
        FxoDTASIndex = 0xFFFF;
        CurDetectToneType[0] = -1;
        MediaTest::TearDown();
    }
    // Describes a device with one port: 1 in fxsOrFxo makes it FXS and 0 makes it FXO.
    static void Profile(bool fxo, bool phone)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = phone ? DEVICE_TYPE_PHONE_4LINE_A : DEVICE_TYPE_FXS_FXO_ADAPTER_A;
        p.isPhone = phone ? 1 : 0;
        p.phyChnNums = 1;
        p.fxsOrFxo[0] = fxo ? 0 : 1;
        BuildProfileSetForTest(p);
    }
    // The messages of a row after its start message.
    static std::vector<OssTestMsg> Got(WORD32 row)
    {
        OSS_TestWaitIdle();
        std::vector<OssTestMsg> out;
        for (const OssTestMsg &m : OSS_TestTranscript(row))
            if (m.event != DevicePowerOnEvent)
                out.push_back(m);
        return out;
    }
    // The samples are all zero, because the verdict comes from the engine double and not from the
    // sound. Each call of the detector is one frame.
    static void Detect(int frames)
    {
        int16_t frame[MS_FRAME_SAMPLES] = {};
        for (int i = 0; i < frames; ++i)
            MSDspDetectSignal(0, frame);
    }
    // The raw memory of an expected structure, for comparing with the message data byte by byte.
    static std::vector<BYTE> Bytes(const void *p, size_t n)
    {
        auto *b = static_cast<const BYTE *>(p);
        return std::vector<BYTE>(b, b + n);
    }
};

// Puts one character into each 16-bit word, behind the leading numbers. The cast keeps a character
// above 127 from being sign-extended to 0xFFxx.
std::vector<uint16_t> Text(std::initializer_list<uint16_t> head, const char *s = "")
{
    std::vector<uint16_t> w(head);
    for (; *s != '\0'; ++s)
        w.push_back(static_cast<uint8_t>(*s));
    return w;
}
std::vector<uint16_t> Cat(std::vector<uint16_t> a, const std::vector<uint16_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(DetectTest, VerdictsReachTheirReceivers)
{
    // The 5 and the 100 are the values handed to EngineDoubleHear and must arrive in the message
    // unchanged.
    DTMFCodeStruct digit{{0, 0}, 5, 100};
    PHY_INFO phy{0, 0};
    FaxToneStruct fax{{0, 0}, 39};
    struct Case {
        const char *name;
        bool fxo, phone;
        std::function<void()> setUp;
        // One more than a tenth of the length given to EngineDoubleHear: 100 needs 11 frames and
        // 10 needs 2. The tone results are reported with the first frame.
        int frames;
        WORD32 row; // 0: no message
        WORD16 event;
        std::vector<BYTE> data;
        const char *log;
        // After a message the verdict is cleared to 0, so that the next frame does not report it
        // again.
        int typeLeft; // the verdict left in the record
    } cases[] = {
        {"digit", false, false, [] { EngineDoubleHear(0, 5, 100); }, 11, kLine, 3,
         Bytes(&digit, sizeof digit), "", 0},
        {"fxo digit", true, false, [] { EngineDoubleHear(0, 5, 100); }, 11, kFxo, 3,
         Bytes(&digit, sizeof digit), "", 0},
        {"fax tone", false, false, [] { EngineDoubleHear(0, 39, 10); }, 2, kCall, 353,
         Bytes(&fax, sizeof fax), "MS: Chn 0 detect fax tone 39\n", 0},
        {"disconnect tone", true, false,
         [] {
             CurDetectToneType[0] = 1;
             DetectToneNum = 2;
             CfgBuffer.FXODetectDisToneFlag = 1;
             GetDspChnObj(0)->DspPtr->Tone_On_Off = 1;
             EngineDoubleToneResult(0, 64 + 1);
         },
         1, kFxo, 317, Bytes(&phy, sizeof phy), "MS: FXO 0 detect disconnect tone\n", 0},
        {"disconnect tone off",
         true,
         false,
         [] {
             // The same tone result as in the case before, but without FXODetectDisToneFlag: it is
             // consumed and nobody is told.
             CurDetectToneType[0] = 1;
             DetectToneNum = 2;
             GetDspChnObj(0)->DspPtr->Tone_On_Off = 1;
             EngineDoubleToneResult(0, 64 + 1);
         },
         1,
         0,
         0,
         {},
         "",
         0},
        {"dtas", true, false,
         [] {
             // The result 64 + 0 goes with the DTAS index 0 and needs no configuration flag.
             CurDetectToneType[0] = 2;
             FxoDTASIndex = 0;
             GetDspChnObj(0)->DspPtr->Tone_On_Off = 1;
             EngineDoubleToneResult(0, 64 + 0);
         },
         1, kFxo, 358, Bytes(&phy, sizeof phy), "MS: FXO 0 detect DTAS\n", 0},
        {"silence", true, false,
         [] {
             // Silence sends the same event 317 as the disconnect tone, so just the log line tells
             // the two apart. It has its own flag, FXOSilenceDisFlag.
             CurDetectToneType[0] = 1;
             CfgBuffer.FXOSilenceDisFlag = 1;
             GetDspChnObj(0)->DspPtr->Tone_On_Off = 1;
             EngineDoubleToneResult(0, 64 + 15);
         },
         1, kFxo, 317, Bytes(&phy, sizeof phy), "MS: FXO 0 detect Silence Timeout\n", 0},
        {"phone digit",
         false,
         true,
         [] {
             // On a phone the digit is asked for first and sent to no process. The verdict stays
             // in the record as 1, unlike in the other cases.
             MSDspReqDTMFDetect(0);
             EngineDoubleHear(0, 5, 100);
         },
         11,
         0,
         0,
         {},
         "",
         1},
    };
    for (const Case &c : cases) {
        // The profile comes before MSDspLibIni, and setUp after it, because setUp writes into the
        // channel record which MSDspLibIni prepares.
        Profile(c.fxo, c.phone);
        MSDspLibIni();
        std::vector<size_t> before = {Got(kCall).size(), Got(kLine).size(), Got(kFxo).size()};
        c.setUp();
        ClearOut();
        Detect(c.frames);
        for (WORD32 row : {kCall, kLine, kFxo}) {
            std::vector<OssTestMsg> got = Got(row);
            // The rows start at kCall, so 5, 6 and 7 become the indexes 0, 1 and 2.
            size_t had = before[row - kCall];
            // Processes that are not addressed must get nothing. A case with row 0 takes this
            // branch for all three.
            if (row != c.row) {
                EXPECT_EQ(got.size(), had) << c.name << " row " << row;
                continue;
            }
            ASSERT_EQ(got.size(), had + 1) << c.name;
            EXPECT_EQ(got.back().event, c.event) << c.name;
            EXPECT_EQ(got.back().data, c.data) << c.name;
        }
        // An empty text is found in any output, so cases without a log text demand nothing of it.
        EXPECT_NE(Out().find(c.log), std::string::npos) << c.name << Out();
        EXPECT_EQ(GetDspChnObj(0)->DspPtr->Detector_Signal_Type, c.typeLeft) << c.name;
        // The flags and the tone type are cleared so that one case cannot enable another.
        // DetectToneNum and FxoDTASIndex keep their values until TearDown.
        CfgBuffer.FXODetectDisToneFlag = CfgBuffer.FXOSilenceDisFlag = 0;
        CurDetectToneType[0] = -1;
        // Putting in the engine double afresh drops whatever the case left scripted.
        EngineDoubleRemove();
        EngineDoubleInstall();
    }

    // A second FXO digit right after the first is not reported.
    Profile(true, false);
    MSDspLibIni();
    size_t had = Got(kFxo).size();
    EngineDoubleHear(0, 5, 100);
    Detect(11);
    // No ticks pass between the two digits, so digit 6 falls within the gate and the count stays
    // at one message.
    EngineDoubleHear(0, 6, 100);
    Detect(11);
    EXPECT_EQ(Got(kFxo).size(), had + 1);
    // After 16 ticks the gate is open again, and digit 7 becomes the second message.
    OSS_TestStepTicks(16);
    EngineDoubleHear(0, 7, 100);
    Detect(11);
    EXPECT_EQ(Got(kFxo).size(), had + 2);
}

TEST_F(DetectTest, CallerIdOnAnFxoPort)
{
    Profile(true, false);
    MSDspLibIni();
    MSDspReqCIDDetect(0);
    // Type 128 holds several parameters, each made of a type, a length and its data: 1 is the date
    // and time, 2 the number, 7 the name. The lengths add up to 10 + 6 + 5 = 21.
    const std::vector<uint16_t> msg =
        Cat(Cat(Cat(Text({128, 2 + 8 + 2 + 4 + 2 + 3}), Text({1, 8}, "12250930")), Text({2, 4}, "5551")),
            Text({7, 3}, "Bob"));
    EngineDoubleCallerId(msg.data(), static_cast<int>(msg.size()));
    size_t had = Got(kFxo).size();
    Detect(1);
    std::vector<OssTestMsg> got = Got(kFxo);
    ASSERT_EQ(got.size(), had + 1);
    EXPECT_EQ(got.back().event, 309);
    // Fatal, because the copy below reads a full structure from the message data.
    ASSERT_EQ(got.back().data.size(), sizeof(Detect_FSKDATA));
    Detect_FSKDATA d;
    std::memcpy(&d, got.back().data.data(), sizeof d);
    EXPECT_EQ(std::string(d.cCIDNo), "5551");
    EXPECT_EQ(std::string(d.Name), "Bob");
    // Compared over its eight characters (month, day, hour and minute), so no terminator is
    // assumed.
    EXPECT_EQ(std::string(d.tDateTime, 8), "12250930");
    EXPECT_EQ(d.Type, 128);
    EXPECT_NE(Out().find("MS: caller name: Bob\nMS: FXO 0 Detect FSK 5551\n"), std::string::npos) << Out();
    EXPECT_EQ(GetDspChnObj(0)->DspPtr->Detector_Signal_Type, 0);

    // Without a number the message is dumped word by word.
    const std::vector<uint16_t> none = Text({128, 3, 8, 1}, "P");
    EngineDoubleCallerId(none.data(), static_cast<int>(none.size()));
    ClearOut();
    Detect(1);
    // The count stays as it was: a message without a number is not passed on to the line process.
    EXPECT_EQ(Got(kFxo).size(), had + 1);
    // The dump covers the type, the length and the three words that the length announces. The last
    // one, 0x50, is the 'P'.
    EXPECT_EQ(Out(), "Chn 0 Rev Fsk OK\nMS: No Caller Name Reason: P\nMS: FXO 0 Detect FSK:\n"
                     "NO_ 0, 0x80\nNO_ 1, 0x 3\nNO_ 2, 0x 8\nNO_ 3, 0x 1\nNO_ 4, 0x50\n");
}

TEST_F(DetectTest, CallerIdMessages)
{
    Profile(true, false);
    struct Case {
        // With scheme 10 the start is searched for: a 64 among the first eight words, followed by
        // the length. In the first such message a 17-digit number is passed over, and the later
        // 4321 is taken.
        uint8_t scheme;
        // A type 4 message carries eight characters of date and time, then the number. In the
        // first case the length 18 leaves ten digits, so the eleventh one sent is ignored.
        std::vector<uint16_t> words;
        // Tells whether a number was found. A message with just a name fills the name and still
        // gives 0, while the absence codes 'O' and 'P' count as the numbers "Unknown" and
        // "Anonymous".
        int result;
        // Long values are cut and not refused: 60 letters leave 49 in the name, and 31 digits
        // leave 30 in the number.
        std::string number, name;
    } cases[] = {
        {0, Text({4, 8 + 10}, "1225093001234567890"), 1, "0123456789", ""},
        {0, Text({4, 8}, "12250930"), 0, "", ""}, // a single-data message needs a number
        {0, Cat(Text({128, 3}), Text({4, 1}, "O")), 1, "Unknown", ""},
        {0, Cat(Text({128, 3}), Text({4, 1}, "P")), 1, "Anonymous", ""},
        // a parameter that runs past the message length is not taken
        {0, Cat(Text({128, 5}), Text({2, 9}, "123456789")), 0, "", ""},
        {0, Cat(Text({128, 219}), Text({2, 3}, "123")), 0, "", ""},
        {0, Cat(Text({128, 2 + 60}), Text({7, 60}, std::string(60, 'n').c_str())), 0, "",
         std::string(49, 'n')},
        {0, Cat(Text({128, 2 + 31}), Text({2, 31}, std::string(31, '7').c_str())), 1, std::string(30, '7'),
         ""},
        {10,
         Cat(Cat(Text({0, 0, 64, 3 + 17 + 2 + 4}), Text({2, 17}, std::string(17, '1').c_str())),
             Cat(Text({0}), Text({2, 4}, "4321"))),
         1, "4321", ""},
        {10, Cat(Text({0, 64, 60}), Text({2, 4}, "4321")), 0, "", ""},        // length above 53
        {10, Text({1, 2, 3, 4, 5, 6, 7, 8, 64, 6, 2, 4}, "4321"), 0, "", ""}, // no 64 in the first 8
    };
    for (const Case &c : cases) {
        CfgBuffer.CallerIDScheme[0] = c.scheme;
        std::vector<uint16_t> w = c.words;
        // The parser gets no word count. Zeros up to 256 words keep a stated length such as 219
        // inside the vector.
        w.resize(256, 0);
        // Left without values, so the empty number and name expected on failure have to come from
        // the parser.
        Detect_FSKDATA d;
        EXPECT_EQ(MSDspParseFSK(0, w.data(), &d), c.result) << c.number;
        // The bound keeps the read inside the array even if no NUL follows the digits.
        EXPECT_EQ(std::string(d.cCIDNo, strnlen(d.cCIDNo, sizeof d.cCIDNo)), c.number);
        EXPECT_EQ(std::string(d.Name), c.name);
    }
}
