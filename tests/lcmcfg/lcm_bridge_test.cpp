// The bridge's translation table, its status tables and saves, and the ring.
#include <filesystem>

#include "PSTN/exp_link.h"
#include "lcm_fixture.h"

namespace
{

// Feeds events to the bridge's handler and checks what comes out on the screen side: the queued
// messages, the copied payloads, the status tables, the saved file and the log. A test calls
// LCMHandler or LCMSendMessage, then takes the queued messages with Drain and the log text with
// Take. Draining between steps matters, because the ring is shared and leftovers would be counted
// in the next check.
struct Case {
    WORD16 event;
    std::vector<unsigned char> data;
    std::optional<int> gui; // none: nothing reaches the screen
    int size;               // bytes of the copy; -1 none
};

// The line goes into the third byte, with zeros around it. Only its low 8 bits are kept, which is
// enough for the small line numbers used here.
std::vector<unsigned char> Phy(uint16_t line)
{
    return {0, 0, static_cast<unsigned char>(line), 0};
}

TEST_F(BridgeTest, ProcessMessagesBecomeTheirGuiMessages)
{
    const std::vector<unsigned char> two{7, 9};
    const Case cases[] = {
        {389, Phy(7), 2092, -1},
        {267, Phy(2), 2111, -1},
        {267, Phy(5), std::nullopt, -1},
        {267, Phy(0), 2073, -1},
        {3, {0, 0, 0, 0, 5, 0}, 2053, -1},
        {467, {}, 2348, -1},
        {477, {}, 2358, -1},
        {280, {}, 2084, -1},
        {281, {}, 2083, -1},
        {284, {}, 2070, -1},
        {512, {}, 2105, -1}, // key combinations 1 and 2
        {513, {}, 2106, -1},
        {340, two, 2341, 4}, // a short message: what came, then zeros
        {56, {}, 2369, 64},
        {2335, {'l', 'o', 's', 't'}, 2335, 44},
        {2371, two, 2371, 64},
        {2498, {}, 2498, -1},
        {4612, {1, 2, 3}, 2500, 3},
        {4613, {4}, 2499, 1},
        {4618, {}, 2501, -1},
        {4623, {9}, 4623, -1},
        {4626, {8, 8}, 4626, 2},
        {2329, {}, std::nullopt, -1},
        {2330, {}, std::nullopt, -1},
        {4611, Phy(1), std::nullopt, -1},
        {4625, {}, std::nullopt, -1},
        {4098, {}, std::nullopt, -1}, // timer 3 without an auto-test
        {1, {}, std::nullopt, -1},
    };
    for (const Case &c : cases) {
        // An event without payload is sent as a null pointer with length 0. Event 56 must still
        // deliver a copy then, 64 bytes of zeros.
        LCMHandler(c.event, c.data.empty() ? nullptr : c.data.data(), static_cast<WORD16>(c.data.size()));
        auto got = Drain(c.size > 0 ? static_cast<std::size_t>(c.size) : 0); // no further than the copy
        if (!c.gui) {
            EXPECT_TRUE(got.empty()) << c.event;
            continue;
        }
        // This has to be an ASSERT, because the lines below index got[0].
        ASSERT_EQ(got.size(), 1u) << c.event;
        EXPECT_EQ(got[0].event, *c.gui) << c.event;
        EXPECT_EQ(got[0].has_data, c.size >= 0) << c.event;
        // Bytes beyond the payload must be zero: 340 with {7, 9} arrives as 7, 9, 0, 0.
        for (int i = 0; i < c.size; ++i)
            EXPECT_EQ(got[0].data[i], i < static_cast<int>(c.data.size()) ? c.data[i] : 0)
                << c.event << " byte " << i;
    }
    const std::string log = Take();
    EXPECT_NE(log.find("=====lcm rcv EXP_EVENT_UNCONNECT=====\n"), std::string::npos);
    EXPECT_NE(log.find("=====lcm rcv EXP_NO_SELF_ADDR=====\n"), std::string::npos);
}

// Runs through all 40 events from 2258 to 2297. They keep their number on the way to the screen;
// 2276 to 2279 are given 16 bytes, the others the full 216.
TEST_F(BridgeTest, CallEventsCarryTheCallRecordAndLineListsTheirSixteenBytes)
{
    std::vector<unsigned char> rec(216);
    // Values run from 1 to 216, so no source byte is zero. A zero in a copy can therefore only be
    // fill.
    for (std::size_t i = 0; i < rec.size(); ++i)
        rec[i] = static_cast<unsigned char>(i + 1);
    for (WORD16 ev = 2258; ev <= 2297; ++ev) {
        const bool list = ev >= 2276 && ev <= 2279;
        LCMHandler(ev, rec.data(), list ? 16 : 216);
        auto got = Drain(216);
        ASSERT_EQ(got.size(), 1u) << ev;
        EXPECT_EQ(got[0].event, ev);
        ASSERT_TRUE(got[0].has_data);
        EXPECT_EQ(std::memcmp(got[0].data.data(), rec.data(), list ? 16 : 216), 0) << ev;
        EXPECT_NE(Take().find("========received call message:" + std::to_string(ev) + "\n"),
                  std::string::npos);
    }
    // A shorter record is not read past its end; the copy is zero-filled.
    LCMHandler(2261, rec.data(), 10);
    auto got = Drain(216);
    ASSERT_EQ(got.size(), 1u);
    // Ten bytes were passed, so index 9 holds the last one, with value 10. The source has 11 at
    // index 10, and a zero there shows that the copy stopped in time.
    EXPECT_EQ(got[0].data[9], 10);
    EXPECT_EQ(got[0].data[10], 0);
    EXPECT_EQ(got[0].data[215], 0);
}

// When the ring is full the new message is refused with -1 and the older ones stay. The payload is
// the loop variable itself, so finding 0 to 63 afterwards shows that the bytes were copied at the
// time of sending.
TEST_F(BridgeTest, BurstBeyondTheRingKeepsTheFirst64InOrder)
{
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(LCMSendMessage(3000 + i, &i, sizeof i, MiniGuiPid), i < 64 ? 0 : -1);
    auto got = Drain(4);
    ASSERT_EQ(got.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(got[i].event, 3000 + i);
        int v;
        std::memcpy(&v, got[i].data.data(), 4);
        EXPECT_EQ(v, i);
    }
    // The ring goes on after a full turn; a message for another destination is dropped.
    EXPECT_EQ(LCMSendMessage(2400, nullptr, 0, MiniGuiPid), 0);
    EXPECT_EQ(LCMSendMessage(2401, nullptr, 0, PID{0, 8}), -1);
    got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 2400);
    // Asking an empty ring for an event returns 0.
    GUI_LW_EVENT ev{};
    EXPECT_EQ(ZV_GetLWEvent(&ev), 0);
}

// Losing the copy must not lose the event: the screen still gets message 2500, marked as having no
// data.
TEST_F(BridgeTest, ACopyThatCannotBeAllocatedArrivesWithoutData)
{
    LcmSetAllocForTest([](std::size_t) -> void * { return nullptr; });
    const unsigned char d[3] = {1, 2, 3};
    LCMHandler(EXP_EVENT_UNCONNECT, d, sizeof d);
    // The failing allocator is removed before the checks, so an ASSERT that leaves the test early
    // cannot pass it on to later tests.
    LcmSetAllocForTest(nullptr);
    auto got = Drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, 2500);
    EXPECT_FALSE(got[0].has_data);
    EXPECT_NE(Take().find("pdata malloc error!\n"), std::string::npos);
}

// The tables are indexed by page * 20 + key, so page 1, key 3 is entry 23. They are checked before
// the queue is drained, since the screen may read them as soon as the message arrives.
TEST_F(BridgeTest, KeyStatusIsStoredBeforeItIsQueuedAndOnlyForTwoPagesOf20)
{
    ExpansionStatus st{{0, 1, 3}, 2, 5, 0};
    LCMHandler(EV_LCM_EXP_LINE_STATUS, reinterpret_cast<const BYTE *>(&st), sizeof st);
    EXPECT_EQ(LINE_status[23], 2);
    EXPECT_EQ(LINE_aid[23], 5);
    // A different value from the first one shows that the two events write to separate tables.
    st.Status = 1;
    LCMHandler(EV_LCM_EXP_BLF_STATUS, reinterpret_cast<const BYTE *>(&st), sizeof st);
    EXPECT_EQ(BLF_status[23], 1);
    auto got = Drain(sizeof st);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].event, EV_LCM_EXP_LINE_STATUS);
    EXPECT_EQ(got[1].event, EV_LCM_EXP_BLF_STATUS);
    EXPECT_EQ(got[1].data[2], 1); // the page of the copy

    // Each entry breaks a limit: page 2, key 20, then both far out of range. Key 20 on page 0
    // would work out to index 20, inside the table but belonging to page 1, key 0, so page and key
    // need separate checks.
    const ExpansionStatus bad[] = {
        {{0, 2, 0}, 1, 1, 0}, {{0, 0, 20}, 1, 1, 0}, {{0, 0xFFFF, 0xFFFF}, 1, 1, 0}};
    for (const ExpansionStatus &b : bad) {
        LCMHandler(EV_LCM_EXP_LINE_STATUS, reinterpret_cast<const BYTE *>(&b), sizeof b);
        LCMHandler(EV_LCM_EXP_BLF_STATUS, reinterpret_cast<const BYTE *>(&b), sizeof b);
    }
    LCMHandler(EV_LCM_EXP_LINE_STATUS, reinterpret_cast<const BYTE *>(&st), 4); // too short
    // A rejected or truncated status is not queued either, so the screen never hears of a key that
    // has no table entry.
    EXPECT_TRUE(Drain().empty());
    EXPECT_EQ(LINE_status[0], 0);
    EXPECT_EQ(BLF_status[0], 0xFFFF);
    EXPECT_NE(Take().find("=====lcm drop status of page 2 key 0=====\n"), std::string::npos);

    const int32_t reg[4] = {1, 0, 1, 7};
    LCMHandler(EV_LCM_EXP_REGISTER_STATUS, reinterpret_cast<const BYTE *>(reg), sizeof reg);
    EXPECT_EQ(register_status[0], 1);
    EXPECT_EQ(register_status[3], 7);
    EXPECT_EQ(Drain().size(), 1u);
}

// Event 48 saves only when its value is 1 and reboot_type is not 7, yet it reaches the screen in
// all three calls. The two cases that must not save come first, because the file would exist from
// then on.
TEST_F(BridgeTest, ShowInfoSavesTheConfigurationUnlessAFactoryResetIsPending)
{
    const auto cfg = root_->file("/tmp/cfg.bin");
    int32_t one = 1;
    reboot_type = 7;
    LCMHandler(48, reinterpret_cast<const BYTE *>(&one), 4);
    EXPECT_FALSE(std::filesystem::exists(cfg));
    reboot_type = 0;
    int32_t five = 5;
    LCMHandler(48, reinterpret_cast<const BYTE *>(&five), 4);
    EXPECT_FALSE(std::filesystem::exists(cfg));
    LCMHandler(48, reinterpret_cast<const BYTE *>(&one), 4);
    EXPECT_TRUE(std::filesystem::exists(cfg));
    auto got = Drain(4);
    ASSERT_EQ(got.size(), 3u);
    for (const Taken &t : got)
        EXPECT_EQ(t.event, EV_GUI_SHOW_INFO);
    EXPECT_EQ(got[2].data[0], 1);

    // With the file gone, its return can only come from the explicit save event, which queues
    // nothing for the screen.
    std::filesystem::remove(cfg);
    LCMHandler(EV_LCM_SAVE_CFG, nullptr, 0);
    EXPECT_TRUE(std::filesystem::exists(cfg));
    EXPECT_TRUE(Drain().empty());
    EXPECT_NE(Take().find("SaveCfg2Flash\n"), std::string::npos);
}

// Lines outside 0 to 3, including -1, map to 0, which stands for no message. The register calls
// are compared as one exact text, so their order and any extra output count too.
TEST_F(BridgeTest, SmallServices)
{
    const std::pair<int, int> lines[] = {{0, 2073}, {1, 2074}, {2, 2111}, {3, 2112}, {4, 0}, {-1, 0}};
    for (auto [line, gui] : lines)
        EXPECT_EQ(GetDssLineEvent(line), gui) << line;
    LcmSetRegisterStatus(0, 1);
    LcmSetRegisterStatus(0, 0);
    EXPECT_EQ(Take(), "send msg:CALL_REGISTER_OK 0 \nsend msg:CALL_REGISTER 0\n");
    OpenLdapUpdateTimer();
    EXPECT_EQ(OpenLdapTmerFlag, 2);
    CloseLdapUpdateTimer();
    EXPECT_EQ(OpenLdapTmerFlag, 0);
}

} // namespace
