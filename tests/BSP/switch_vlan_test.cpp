// Switch requests through the host back-end of the "eth0" private request.
#include "board_fixture.h"

#include "BSP/switch_vlan.h"
#include "Cfg/CfgAccess.h"

using host::BoardLog;
using Lines = std::vector<std::string>;

TEST_F(BoardTest, VoiceVlanOfTheExpansionPortDefaultsTo3182)
{
    struct {
        unsigned setting;
        const char *line;
        const char *log;
    } table[] = {{0, "2307 6 3182 4390978", "======adapt Expasion Vlan id is 3182 \n"},
                 {100, "2307 6 100 4390978", "======adapt Expasion Vlan id is 100 \n"}};
    for (const auto &c : table) {
        host::board_log_clear();
        ClearOut();
        CfgSetVoipVlanId(c.setting);
        SetVlanConfig();
        EXPECT_EQ(log(BoardLog::Switch), Lines{c.line});
        EXPECT_EQ(Out(), c.log);
    }
    CfgSetVoipVlanId(0);
}

TEST_F(BoardTest, DownlinkRewritesOnlyThePortBitsOfRegister1962)
{
    host::board_switch_set(1962, 0x000F);
    SetExpansionDownLink(0);
    EXPECT_EQ(host::board_switch_get(1962), 0x000Bu);
    SetExpansionDownLink(1);
    EXPECT_EQ(host::board_switch_get(1962), 0x0003u);
    EXPECT_EQ(log(BoardLog::Switch),
              (Lines{"2305 0 1962 0", "2306 1962 11 0", "2305 0 1962 0", "2306 1962 3 0"}));
    EXPECT_EQ(bsp_set_phy_vlan_leaky(0, 0), 0);
    EXPECT_EQ(host::board_switch_get(1962), 0x0002u);
}

TEST_F(BoardTest, WrongArgumentsOrAFailedReadWriteNothing)
{
    host::board_switch_set(1962, 0x000F);
    struct {
        int port, mode;
        const char *log;
    } table[] = {{2, 1, "======bsp_set_phy_vlan_leaky :Please give the right port ID \n "},
                 {1, 3, "======bsp_set_phy_vlan_leaky :Please give the right MODE \n "}};
    for (const auto &c : table) {
        host::board_log_clear();
        ClearOut();
        EXPECT_EQ(bsp_set_phy_vlan_leaky(c.port, c.mode), -1);
        EXPECT_EQ(Out(), c.log);
        EXPECT_EQ(log(BoardLog::Switch), Lines{"2305 0 1962 0"}); // read first, no write
    }
    for (bool no_socket : {false, true}) {
        host::board_log_clear();
        host::board_switch_refuse(!no_socket);
        host::board_switch_no_socket(no_socket);
        EXPECT_EQ(bsp_set_phy_vlan_leaky(1, 0), -1);
        EXPECT_EQ(host::board_switch_get(1962), 0x000Fu);
        EXPECT_EQ(log(BoardLog::Switch).size(), no_socket ? 0u : 1u);
    }
    host::board_switch_no_socket(true);
    ClearOut();
    EXPECT_EQ(Read8367REG(1962), 0xFFFFFFFFu);
    EXPECT_EQ(Out(), "open socket error\n");
}

TEST_F(BoardTest, HardwareResourceCommandsAndVlanRanges)
{
    HW_RESOURCE_CTL(2325);
    EXPECT_EQ(Out(), "HW_RESOURCE_CTL illegal cmd \n");
    EXPECT_TRUE(log(BoardLog::Switch).empty());
    HW_RESOURCE_CTL(2323);
    EXPECT_EQ(Out(), "HW_RESOURCE_CTL illegal cmd \nHW_RESOURCE_CTL USE_NET_IOCTL_REINIT_LCD cmd \n");
    for (auto [first, end] : {std::pair{1024u, 2048u}, {2048u, 3072u}, {3072u, 4096u}})
        rtl8367RB_vlan_subsequenent(first, end);
    EXPECT_EQ(log(BoardLog::Switch),
              (Lines{"2323 0 0 0", "2320 0 1024 2048", "2320 0 2048 3072", "2320 0 3072 4096"}));
}

TEST_F(BoardTest, OlderCoreTableWaitIsBoundedWhenTheCoreNeverAnswers)
{
    host::board_switch_no_socket(true); // every read is all ones: busy for ever
    SetVlanTable(2, 9, 1, 3);
    EXPECT_NE(Out().find("Setting Vlan Table index 2 pvid 9, untag 1 \n"), std::string::npos);
    host::board_switch_no_socket(false);
    host::board_log_clear();
    SetVlanTable(5, 9, 1, 3); // index out of range: entry 0; the stand-in core stays busy
    Lines lines = log(BoardLog::Switch);
    ASSERT_EQ(lines.size(), 1u + 3u + 1000u);
    EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), (Lines{"2301 3145747712 0 0", "2302 3145747720 0 0",
                                                              "2302 3145747744 0 0", "2302 3145747712 0 0"}));
    EXPECT_EQ(host::board_switch_get(0xBB804D08), 0xBB060000u);
    EXPECT_EQ(host::board_switch_get(0xBB804D20), 3u | 1u << 9 | 9u << 20);
}
