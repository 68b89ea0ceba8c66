// The line process's dispatcher and the requests that reach it.
#include "l2_fixture.h"

#include <cstring>

#include "Cfg/CfgRecord.h"

using namespace l2_test;

namespace
{
PID pid(WORD32 row)
{
    return PID{0, static_cast<WORD16>(row)};
}

// Copies an object's raw bytes, padding included, so a whole struct can be compared with the data
// of a recorded message. The two sides match only if their padding bytes match too.
std::vector<BYTE> bytes(const void *p, std::size_t n)
{
    auto *b = static_cast<const BYTE *>(p);
    return {b, b + n};
}

// The DTMF key 1 with the value "5".
DssKeyAttrStruct g_key{};
// Stands in for the key table lookup: key 1 gives the test's own record, which a test fills before
// it starts the process, and the others give null.
DssKeyAttrStruct *key_attr(unsigned key)
{
    return key == 1 ? &g_key : nullptr;
}
} // namespace

// Sends three messages straight to the line process and compares the whole log, so both the order
// of the lines and the absence of extra ones are checked.
TEST_F(LineUnitTest, DispatcherLogsLinkNoticesAndRefusesChannelsBeyondItsTable)
{
    Start();
    // Channel 4 lies beyond the table, so the dispatcher logs the channel and the event and does
    // nothing more.
    PHY_INFO bad{4, 0};
    APMsg(0x100, &bad, sizeof bad, pid(kLine));
    // The three words come out in this order as ExpNo, ExpPage and ExpKeyNo.
    WORD16 key[3] = {1, 2, 3};
    APMsg(4611, key, sizeof key, pid(kLine));
    APMsg(4612, key, 2, pid(kLine));
    // The line process handles the messages on its own, so the log is complete only once the
    // processes are idle.
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(Out(), "FXSCall:Chn 4 illegl,event 0x100\n"
                     "==FXSCALL===EXPENSION_EVENT_KEY_SYN=====\n====Exp_KeyMessage->ExpNo:1\n"
                     "====Exp_KeyMessage->ExpPage:2\n====Exp_KeyMessage->ExpKeyNo:3\n"
                     "==FXSCALL===EXP_EVENT_UNCONNECT=====\n");
}

TEST_F(LineUnitTest, CommandCallGoesOnToCallControlUnlessItRingsOrThePhoneIsLocked)
{
    // Static, so the hook lambdas can use them without a capture. They are set again below because
    // statics keep their values when the test is repeated in one run.
    static int callctl_state = 0, locked = 0;
    callctl_state = 0;
    locked = 0;
    gL2Hooks.GetCallCtlState = [](WORD16) { return callctl_state; };
    gL2Hooks.KeyPadLockState = [] { return locked; };
    Start();
    ChnCallData[0].CurActiveLine = 2;
    CmdReqCallStruct r{};
    r.aid = 1;
    std::strcpy(r.PeerNumber, "1000");
    struct {
        int state, lock;
        bool passes;
    } table[] = {{0, 0, true}, {99, 0, false}, {0, 1, false}};
    // Got returns the messages since the start, so the expected number is a running total: 1 after
    // the first row and still 1 after the two refused ones.
    std::size_t passed = 0;
    for (const auto &c : table) {
        callctl_state = c.state;
        locked = c.lock;
        // The lock is set in the hook and in the configuration together, so the row does not tell
        // which of them stops the call.
        CfgBuffer.PhoneSettingLock = c.lock ? 1 : 0;
        APMsg(356, &r, sizeof r, pid(kLine));
        ASSERT_TRUE(OSS_TestWaitIdle());
        passed += c.passes;
        auto got = Got(kCallCtl);
        ASSERT_EQ(got.size(), passed) << c.state << " " << c.lock;
        if (c.passes) {
            CmdReqCallStruct want = r;
            want.PhyInfo.Line = 2;
            EXPECT_EQ(got.back().event, 356);
            EXPECT_EQ(got.back().data, bytes(&want, sizeof want));
        }
    }
    // The last row leaves the global configuration locked, which would reach later tests.
    CfgBuffer.PhoneSettingLock = 0;
}

TEST_F(LineUnitTest, TimerExpiryReachesTheChannelAndLineOfItsUserValue)
{
    Profile(DEVICE_TYPE_FXS_ADAPTER_1_A, 1);
    g_key = DssKeyAttrStruct{};
    g_key.KeyNo = 1;
    std::strcpy(g_key.Value, "5");
    gL2Hooks.GetDssKeyAttr = key_attr;
    Start();
    // The DTMF key's step timer carries the key in its line field.
    ChnCallData[0].LineData[0].CallState = L2_OFFHOOK;
    // The first word is the user value: channel 0 in the low half, and in the high half 1, taken
    // here as the key.
    WORD32 expiry[3] = {1u << 16 | 0u, 201, 0xFFFF0103};
    APMsg(0x1001, expiry, sizeof expiry, pid(kLine));
    APMsg(0x1234, expiry, sizeof expiry, pid(kLine));
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto got = Got(kCallCtl);
    // Just one message: the unknown event 0x1234 must end in the log and send nothing to call
    // control.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 3);
    // Read as 16-bit words, low byte first, this is 0, 0, 5, 200; the 5 comes from the key's
    // Value.
    EXPECT_EQ(got[0].data, (std::vector<BYTE>{0, 0, 0, 0, 5, 0, 200, 0}));
    EXPECT_NE(Out().find("Chn 0 rev unprocess event 0x1234 in L2_OFFHOOK!\n"), std::string::npos);
    ChnCallData[0].LineData[0].CallState = L2_IDLE;
    ClearOut();
    APMsg(0x1002, expiry, sizeof expiry, pid(kLine));
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_NE(Out().find("Chn 0 rev unprocess event 0x1002 in L2_IDLE!\n"), std::string::npos);
}

TEST_F(LineUnitTest, KeyRequestsBecomeTheirEvents)
{
    Start(true);
    struct {
        const char *name;
        int result;
        WORD32 row;
        WORD16 event;
        std::vector<BYTE> data;
        const char *log;
    } table[] = {
        {"OK", 1, kLine, 266, Phy(0, 0), ""},
        {"5", 1, kLine, 3, {0, 0, 0, 0, 5, 0, 60, 0}, "URI Dial Number-5\n"},
        {"POUND", 1, kLine, 3, {0, 0, 0, 0, 11, 0, 60, 0}, "URI Dial Number-11\n"},
        {"*", 1, kLcm, 3, {0, 0, 0, 0, 10, 0, 60, 0}, "URI Dial Number-10\n"},
        {"D10", 1, kLine, 389, Phy(0, 9), ""},
        {"L1", 1, kLine, 267, Phy(0, 0), ""},
        {"F2", 1, kLine, 411, Phy(0, 1), ""},
        {"DNDOn", 1, kCallCtl, 500, Phy(0, 0), ""},
        {"XYZ", 1, 0, 0, {}, "Action URL: Unkown Key Type!!!\n"},
        {"", -1, 0, 0, {}, ""},
    };
    for (const auto &c : table) {
        SCOPED_TRACE(c.name);
        ClearOut();
        // Indexed by the row number itself, so the four rows must stay below 10.
        std::size_t before[10] = {};
        for (WORD32 row : {kCallCtl, kLine, kLcm, kExpM})
            before[row] = Got(row).size();
        EXPECT_EQ(URIReqKey(c.name), c.result);
        ASSERT_TRUE(OSS_TestWaitIdle());
        EXPECT_EQ(Out(), c.log);
        for (WORD32 row : {kCallCtl, kLine, kLcm, kExpM}) {
            auto got = Got(row);
            // A digit goes to both the line process and kLcm, whichever of the two the table
            // names. Other events go to the named row alone.
            bool digit = c.event == 3 && (row == kLine || row == kLcm);
            std::size_t want = before[row] + ((row == c.row || digit) ? 1 : 0);
            ASSERT_EQ(got.size(), want) << row;
            if (got.size() > before[row]) {
                EXPECT_EQ(got.back().event, c.event);
                EXPECT_EQ(got.back().data, c.data);
            }
        }
    }
    // A reboot shows in a global rather than in a message, so it is checked apart from the table
    // and reset afterwards.
    EXPECT_EQ(URIReqKey("Reboot"), 1);
    EXPECT_EQ(reboot_type, 1);
    BoardRebootResetForTest();
}

TEST_F(LineUnitTest, CallRequestsChooseTheirAccount)
{
    static int registered = -1;
    gL2Hooks.GetFirstAvaliableAid = [] { return registered; };
    Start(true);
    struct {
        const char *account;
        int web, first;
        // Without web the account counts from one, so "2" gives aid 1; with web it is taken as it
        // stands and gives 2. Numbers out of range, "9" and "0", fall back on the first available
        // account from the hook. "AUTO" gives -1, a null account 0, and a name that matches no
        // account fails.
        int result, aid;
    } table[] = {{"2", 0, -1, 0, 1},     {"2", 1, -1, 0, 2},     {"9", 1, 3, 0, 3},         {"0", 0, 2, 0, 2},
                 {"AUTO", 1, -1, 0, -1}, {nullptr, 1, -1, 0, 0}, {"a.invalid", 1, 0, -1, 0}};
    for (const auto &c : table) {
        SCOPED_TRACE(c.account ? c.account : "null");
        registered = c.first;
        ClearOut();
        std::size_t before = Got(kLine).size();
        char account[16] = {};
        if (c.account)
            std::strcpy(account, c.account);
        EXPECT_EQ(URIReqCall(c.account ? account : nullptr, "1000", c.web), c.result);
        ASSERT_TRUE(OSS_TestWaitIdle());
        auto got = Got(kLine);
        if (c.result != 0) {
            EXPECT_EQ(got.size(), before);
            EXPECT_EQ(Out(), "L2Call: Web Dial, Account a.invalid, Number 1000, CAN NOT FIND ACCOUNT\n");
            continue;
        }
        ASSERT_EQ(got.size(), before + 1);
        CmdReqCallStruct r{};
        std::memcpy(&r, got.back().data.data(), sizeof r);
        EXPECT_EQ(got.back().event, 356);
        EXPECT_EQ(got.back().len, 52);
        EXPECT_EQ(r.aid, c.aid);
        EXPECT_STREQ(r.PeerNumber, "1000");
        EXPECT_EQ(Out(), "L2Call: URL Req Call, aid " + std::to_string(c.aid) + ", Number 1000\n");
    }
    EXPECT_EQ(URIReqCall(nullptr, "", 1), -1);
    // A number that does not fit whole is refused, not cut and called.
    struct {
        size_t digits;
        // 39 digits is the longest number accepted; from 40 on the call returns -1 and the line
        // process gets no message.
        int result;
    } lengths[] = {{39, 0}, {40, -1}, {41, -1}};
    for (const auto &c : lengths) {
        SCOPED_TRACE(c.digits);
        const std::string number(c.digits, '5');
        ClearOut();
        std::size_t before = Got(kLine).size();
        EXPECT_EQ(URIReqCall(nullptr, number.c_str(), 1), c.result);
        ASSERT_TRUE(OSS_TestWaitIdle());
        auto got = Got(kLine);
        if (c.result == 0) {
            ASSERT_EQ(got.size(), before + 1);
            CmdReqCallStruct r{};
            std::memcpy(&r, got.back().data.data(), sizeof r);
            EXPECT_EQ(r.PeerNumber, number);
        } else {
            EXPECT_EQ(got.size(), before);
            EXPECT_EQ(Out(), "L2Call: URL Req Call, Number of " + std::to_string(c.digits) +
                                 " digits refused (at most 39)\n");
        }
    }
    ClearOut();
    EXPECT_EQ(URIReqHangUp(), 0);
    ASSERT_TRUE(OSS_TestWaitIdle());
    // The same event that the hook scan sends for a real on-hook, so a remote hang-up takes the
    // path of a handset put down.
    EXPECT_EQ(Got(kLine).back().event, 290);
    EXPECT_EQ(Got(kLine).back().data, Phy(0, 0));
    EXPECT_EQ(Out(), "L2Call: URL Req Hang Up\n");
}

TEST_F(LineUnitTest, ProcessStartOpensThePcmDeviceAndLetsTheScanRun)
{
    // The device file must exist before Start, which opens it.
    std::ofstream(root_->file("/dev/pcm0")) << "nochip";
    EXPECT_EQ(PSTNCanScanFlag.load(), 0);
    Start();
    EXPECT_EQ(PSTNCanScanFlag.load(), 1);
    EXPECT_EQ(GetL2CallState(0), 0); // the module initialises no line record
}
