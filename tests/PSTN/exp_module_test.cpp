// The module end in-process: "ExpMPro" on the kernel with the manual tick, its
// link socket on 172.20.3.4:10025 and a test socket as the phone on
// 172.20.0.1:10025.
#include <algorithm>
#include <thread>
#include <regex>

#include "PSTN/exp_text.h"
#include "PSTN/fetch/exp_fetch.h"
#include "private_net.h"
#include "support/temp_dev_root.h"

#include "link_fixture.h"

namespace
{

class ModuleLink : public LinkTest
{
  protected:
    void SetUp() override
    {
        StartLink(3, 4);
        ASSERT_TRUE(phone.bound());
    }
    void BeforeThreads() override
    {
        // Set before any thread runs, so none sees the starting values. With this flag at 0 the
        // module sends nothing at all.
        LCMRestartFinishflag = 1;
        // Takes out the wait before an announcement, so that stepping the clock returns without
        // it; the last but one test puts it back.
        CloseDownlinkDelay = 0;
    }
    // The phone's answer to the announcement, then the handshake's end.
    void Connect()
    {
        // Each step waits for the module's reply before the next is sent, as the module accepts
        // the end of the handshake only from the one that answered its announcement.
        phone.Send(Z("EXP_NOTIFY_ACK\nEXP_NO:3\n"), kModuleAddr);
        ASSERT_EQ(Z("EXP_SYN_ACK\nEXP_NO:3"), phone.Recv());
        phone.Send(Z("EXP_SYN_ACK_OK\nEXP_NO:3"), kModuleAddr);
        ASSERT_EQ(Z("CFG_GET_EVENT\nEXP_NO:3\n"), phone.Recv());
        // The state is set on another thread and may change just after the datagram has left, so
        // it is polled.
        ASSERT_TRUE(Eventually([] { return ExpLoad(ExpM_Cfg.State) == EXP_STATE_CONNECTED; }));
        lcmshowflag = 1; // already sent: keeps the phone's socket to the test's own traffic
    }
    void Press(uint16_t key)
    {
        // The key message is two 16-bit numbers, page and key: {0, 5} goes out as EXP_PAGE:0 and
        // EXP_KEYNO:5.
        uint16_t phy[2] = {0, key};
        PID pid{};
        GET_PID("ExpMPro", &pid);
        TPMsg(EXPENSION_EVENT_KEY_SYN, phy, sizeof phy, pid);
        // Waits until the link process has handled the key, so the datagram is already sent when
        // Press returns.
        ASSERT_TRUE(OSS_TestWaitIdle());
    }
    // Gives the event id, or -1 for any text that is not a key event of module 3 on page 0. The
    // pattern is tied to the beginning only, which lets the closing zero byte pass.
    static int KeyEventId(const std::string &s)
    {
        std::smatch m;
        static const std::regex re(
            "^EXP_KEYEVENT\nKEYEVENT_ID:(-?[0-9]+)\nEXP_NO:3\nEXP_PAGE:0\nEXP_KEYNO:([0-9]+)\n");
        return std::regex_search(s, m, re) ? std::stoi(m[1]) : -1;
    }
    // Same form as the answer the phone end gives in its own test, with the space before
    // KEYEVENT_ID and no line break at the end.
    static std::string KeyAck(int id, int key)
    {
        return Z("EXP_KEYEVENT_ACK\n KEYEVENT_ID:" + std::to_string(id) +
                 "\nEXP_KEYNO:" + std::to_string(key));
    }
    // Bound when the fixture is made, before the link starts, so nothing the module sends can
    // arrive too early for it.
    LinkSock phone{kPhoneAddr, EXP_LINK_PORT};
};

TEST_F(ModuleLink, HandshakeRepliesAndConnectsOnce)
{
    phone.Send(Z("EXP_NOTIFY_ACK\nEXP_NO:3\n"), kModuleAddr);
    uint32_t from = 0;
    uint16_t fromPort = 0;
    std::string synAck = phone.Recv(2000, &from, &fromPort);
    // 20 characters and the zero byte: Z adds the terminator, which is part of every datagram on
    // the link.
    EXPECT_EQ(21u, synAck.size());
    EXPECT_EQ(Z("EXP_SYN_ACK\nEXP_NO:3"), synAck);
    EXPECT_EQ(kModuleAddr, from);
    EXPECT_EQ(EXP_LINK_PORT, fromPort);
    // The phone may repeat the end of the handshake. Each copy is answered with a request for the
    // configuration, but the screen is told of the connection once.
    for (int round = 0; round < 2; ++round) {
        phone.Send(Z("EXP_SYN_ACK_OK\nEXP_NO:3"), kModuleAddr);
        std::string cfgGet = phone.Recv();
        EXPECT_EQ(24u, cfgGet.size());
        EXPECT_EQ(Z("CFG_GET_EVENT\nEXP_NO:3\n"), cfgGet);
    }
    ASSERT_TRUE(OSS_TestWaitIdle());
    auto connect = To("LCMEntry", EXP_EVENT_CONNECT);
    ASSERT_EQ(1u, connect.size());
    EXPECT_EQ(3, U16(connect[0]));
    // The body is just the module number as one 16-bit value; the phone end sends 32 bits for the
    // same event.
    EXPECT_EQ(2u, connect[0].len);
    // The downlink opens at the third supervision tick, not before; the
    // first one also sends "LCM_SHOW_STATUS", once in the program's life.
    OSS_TestStepTicks(200);
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(std::vector<std::string>{Z("LCM_SHOW_STATUS\nEXP_NO:3\n")}, phone.Drain());
    // A supervision second is 100 ticks, so this step completes the third one and the event
    // carries tick 300.
    OSS_TestStepTicks(100);
    EXPECT_EQ(std::vector<std::string>{"downlink=1@300"}, Events());
}

TEST_F(ModuleLink, PageTextIsParsedAcknowledgedAndFollowedByTheVersionCheck)
{
    Connect();
    // Two pages with gaps: page 1 holds keys 0 and 1, page 2 only its key 19. Empty values and an
    // aid of 255 are in it to see that they come through as they are.
    const std::string page =
        "EXP_CFG_GET_ACK\nEXP_CFG_SAVE_EVENT\nEVENT_ID:{1234}\nEXP_NO:3\n<EXP_CFG_PAGE_1>\n"
        "<KEY_0>\nKeyNo:0\nDssType:2\nValue:2001\naid:1\nPickUpCode:*8\nLabel:Alice\n"
        "<KEY_1>\nKeyNo:1\nDssType:3\nValue:\naid:255\nPickUpCode:\nLabel:\n"
        "<EXP_CFG_PAGE_2>\n<KEY_19>\nKeyNo:39\nDssType:4\nValue:sip:b@x\naid:0\n"
        "PickUpCode:\nLabel:Bob\n<USER_NAME:admin>\n<PASS_WORD:secret>\n<END>";
    phone.Send(Z(page), kModuleAddr);
    // The version text comes before the acknowledgement of the page, so the two are read in that
    // order.
    std::string ver = phone.Recv();
    EXPECT_TRUE(
        std::regex_match(ver, std::regex("EXP_VERSION_EVENT\nEXP_NO:3\nVOIP_VERSION:VOIP--[^\n]*\\)"
                                         "IMG_VERSION:IMG--[^\n]*\\)BOOT_VERSION:BOOT--[^\n]*\\)\\x00")))
        << ver;
    EXPECT_EQ(Z("EXP_CFG_SAVE_EVENT_ACK\nEVENT_ID:{1234}\n"), phone.Recv());
    ASSERT_TRUE(OSS_TestWaitIdle());
    // One message for the whole text, not one for each key or page.
    EXPECT_EQ(1u, To("LCMEntry", EV_LCM_EXP_CFG_CHANGED).size());
    const DssKeyAttrStruct &k0 = ExpM_Cfg.ExpKeyAttr[0][0];
    EXPECT_EQ(2, static_cast<int>(k0.DssType));
    EXPECT_STREQ("2001", k0.Value);
    EXPECT_EQ(1, k0.aid);
    EXPECT_STREQ("*8", k0.PickUpCode);
    EXPECT_STREQ("Alice", k0.Label);
    EXPECT_EQ(255, ExpM_Cfg.ExpKeyAttr[0][1].aid);
    EXPECT_STREQ("Bob", ExpM_Cfg.ExpKeyAttr[1][19].Label);
    // KeyNo runs on across the pages while the array index starts again on each: page index 1 and
    // key 19 give 1 * 20 + 19 = 39.
    EXPECT_EQ(39, ExpM_Cfg.ExpKeyAttr[1][19].KeyNo);
    EXPECT_STREQ("", ExpM_Cfg.ExpKeyAttr[1][0].Label); // second page, key 0 absent
    EXPECT_STREQ("admin", ExpM_Cfg.UserName);
    EXPECT_STREQ("secret", ExpM_Cfg.PassWord);
    // The next datagram of the phone brings the version check, once.
    phone.Send(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:3\n"), kModuleAddr);
    EXPECT_EQ(Z("CHECK_VERSION_EVENT\nEXP_NO:3\n"), phone.Recv());
    phone.Send(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:3\n"), kModuleAddr);
    // The version check is sent once only: the same datagram a second time brings nothing.
    EXPECT_EQ("", phone.Recv(200));
}

TEST_F(ModuleLink, KeepAliveFromTheTenthSecondAndLossAtTheFourthUnanswered)
{
    Connect();
    const std::string ka =
        Z("SOCKET_DETECT_EVENT\nEXP_IP:-1407974652\nEXP_PORT:10025\nEXP_NO:3\nEXP_PAGE:0\nEND\n");
    // Nine supervision seconds, one short of the first keep-alive.
    OSS_TestStepTicks(900);
    for (const std::string &s : phone.Drain())
        EXPECT_EQ(std::string::npos, s.find("SOCKET_DETECT_EVENT")) << "keep-alive before the 10th second";
    // One answer in between keeps the link beyond the 4th keep-alive.
    OSS_TestStepTicks(100);
    EXPECT_EQ(ka, phone.Recv());
    phone.Send(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:3\n"), kModuleAddr);
    // The answer sets the count of unanswered keep-alives back to 0 on the receive thread.
    // Stepping on before that could count one too many.
    ASSERT_TRUE(Eventually([] { return DetectOutTimes.load() == 0; }));
    // The seconds 11, 12 and 13 go unanswered, which the link still survives.
    for (int i = 0; i < 3; ++i) {
        OSS_TestStepTicks(100);
        EXPECT_EQ(ka, phone.Recv());
    }
    EXPECT_TRUE(To("LCMEntry", EXP_EVENT_UNCONNECT).empty());
    EXPECT_EQ(EXP_STATE_CONNECTED, ExpLoad(ExpM_Cfg.State));
    // The 4th unanswered one ends the link in its own second.
    OSS_TestStepTicks(100);
    EXPECT_EQ(ka, phone.Recv());
    auto lost = To("LCMEntry", EXP_EVENT_UNCONNECT);
    ASSERT_EQ(1u, lost.size());
    // The keep-alive at tick 1000 was answered; those at 1100, 1200, 1300 and 1400 were not, and
    // the last of them is still sent before the loss is reported.
    EXPECT_EQ(1400u, lost[0].tick);
    EXPECT_EQ(3, U16(lost[0]));
    EXPECT_EQ(EXP_STATE_UNCONNECTED, ExpLoad(ExpM_Cfg.State));
}

TEST_F(ModuleLink, UnacknowledgedKeyIsSentFourTimesThenTheLinkIsLost)
{
    Connect();
    Press(5);
    std::string first = phone.Recv();
    int id = KeyEventId(first);
    ASSERT_NE(-1, id) << first;
    EXPECT_EQ(Z("EXP_KEYEVENT\nKEYEVENT_ID:" + std::to_string(id) + "\nEXP_NO:3\nEXP_PAGE:0\nEXP_KEYNO:5\n"),
              first);
    // The press itself sends the first copy and the next three seconds one each, all byte for byte
    // the same with the same id, so the phone can tell a repeat from a new press.
    for (int s = 1; s <= 3; ++s) {
        OSS_TestStepTicks(100);
        EXPECT_EQ(first, phone.Recv()) << "resend " << s;
    }
    EXPECT_TRUE(To("LCMEntry", EXP_EVENT_UNCONNECT).empty());
    // The fourth second sends no fifth copy but gives the link up.
    OSS_TestStepTicks(100);
    EXPECT_EQ("", phone.Recv(100));
    auto lost = To("LCMEntry", EXP_EVENT_UNCONNECT);
    ASSERT_EQ(1u, lost.size());
    EXPECT_EQ(3, U16(lost[0]));
    // The loss empties the queue as well, so an old press cannot go out on a later connection.
    EXPECT_EQ(0, KeyMessageQueueCount());
    EXPECT_EQ(EXP_STATE_UNCONNECTED, ExpLoad(ExpM_Cfg.State));
    // Unconnected: a press is dropped.
    Press(6);
    EXPECT_EQ("", phone.Recv(100));
}

TEST_F(ModuleLink, AcknowledgementsStopTheirOwnKeyOnly)
{
    Connect();
    Press(5);
    int id5 = KeyEventId(phone.Recv());
    Press(6);
    int id6 = KeyEventId(phone.Recv());
    ASSERT_NE(-1, id5);
    ASSERT_NE(-1, id6);
    // The later key is answered first, so a stop that went by order and not by id would take the
    // wrong one off the queue.
    phone.Send(KeyAck(id6, 6), kModuleAddr);
    ASSERT_TRUE(Eventually([] { return KeyMessageQueueCount() == 1; }));
    OSS_TestStepTicks(100);
    // Only key 5 is left to be sent again, under its first id.
    EXPECT_EQ(id5, KeyEventId(phone.Recv()));
    EXPECT_EQ("", phone.Recv(100));
    phone.Send(KeyAck(id5, 5), kModuleAddr);
    ASSERT_TRUE(Eventually([] { return KeyMessageQueueCount() == 0; }));
    // An id never queued is still reported to the screen.
    phone.Send(KeyAck(id5 + 1, 7), kModuleAddr);
    ASSERT_TRUE(Eventually([] { return To("LCMEntry", EV_LCM_KEY_ACKED).size() == 3; }));
    auto acked = To("LCMEntry", EV_LCM_KEY_ACKED);
    // The screen hears of the keys in the order of their answers: 6, 5 and then 7, which was never
    // pressed. The key is the second 16-bit value of the message.
    EXPECT_EQ(6, U16(acked[0], 1));
    EXPECT_EQ(5, U16(acked[1], 1));
    EXPECT_EQ(7, U16(acked[2], 1));
    // Three more seconds, in each of which a key still waiting would have been sent again.
    OSS_TestStepTicks(300);
    for (const std::string &s : phone.Drain())
        EXPECT_EQ(-1, KeyEventId(s)) << "resent after its acknowledgement";
    EXPECT_TRUE(To("LCMEntry", EXP_EVENT_UNCONNECT).empty());
}

// The phone's answer may come (on the receive thread) before the send has
// returned: it still stops the key, which is not sent again.
TEST_F(ModuleLink, AnAcknowledgementBeforeTheSendReturnsStopsTheKey)
{
    Restart([] {
        // Answers a key event from inside its own send, so the acknowledgement is handled before
        // the sender gets to go on.
        gExpLinkHooks.SendTap = [](const void *data, std::size_t len, uint32_t, uint16_t) {
            const std::string text(static_cast<const char *>(data), len);
            // The tap sees the handshake too; such texts give -1 and pass without an answer.
            if (int id = KeyEventId(text); id != -1)
                ExpRcvKeyAckHandler(KeyAck(id, 5).c_str());
        };
    });
    Connect();
    Press(5);
    ASSERT_NE(-1, KeyEventId(phone.Recv()));
    // The first repeat would be due in this second.
    OSS_TestStepTicks(100);
    EXPECT_EQ("", phone.Recv(100)) << "resent after its acknowledgement";
    EXPECT_EQ(0, KeyMessageQueueCount());
}

TEST_F(ModuleLink, ConnectedLinkIgnoresEveryoneButItsPhone)
{
    Connect();
    // One sender has the right port and a wrong address, the other the phone's address and a wrong
    // port: only both together make the phone.
    LinkSock stranger(kStranger, EXP_LINK_PORT);
    LinkSock otherPort(kPhoneAddr, 10030);
    // A page text that would be valid from the phone. Its label and host address would show in the
    // configuration if it were taken.
    const std::string page =
        Z("EXP_CFG_SAVE_EVENT\nEVENT_ID:{9}\nEXP_NO:3\n<EXP_CFG_PAGE_1>\n<KEY_0>\nKeyNo:0\nDssType:2\n"
          "Value:666\naid:0\nPickUpCode:\nLabel:evil\n<HOST_ADDR:172.20.0.9>\n<END>");
    for (LinkSock *s : {&stranger, &otherPort}) {
        s->Send(page, kModuleAddr);
        s->Send(Z("EXP_SYN_ACK_OK\nEXP_NO:4"), kModuleAddr);
        s->Send(Z("EXP_NOTIFY_ACK\nEXP_NO:4\n"), kModuleAddr);
        EXPECT_EQ("", s->Recv(200));
    }
    // The phone gets nothing either, so the foreign datagrams do not set off a reply to it.
    EXPECT_EQ("", phone.Recv(100));
    EXPECT_STREQ("", ExpM_Cfg.ExpKeyAttr[0][0].Label);
    EXPECT_STREQ("", ExpM_Cfg.HostAddr);
    // Module number and peer stay as the handshake set them; the strangers asked for 4.
    EXPECT_EQ(3, ExpLoad(ExpM_Cfg.ExpNo));
    EXPECT_EQ(kPhoneAddr, ExpLoad(ExpM_Cfg.ExpPhyInfo.PeerIpAddr));
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(1u, To("LCMEntry", EXP_EVENT_CONNECT).size());
}

TEST_F(ModuleLink, BeforeTheHandshakeOnlyTheAnswererMayFinishIt)
{
    LinkSock stranger(kStranger, EXP_LINK_PORT);
    // This sender never answered an announcement, so it can neither finish the handshake nor bring
    // a configuration.
    stranger.Send(Z("EXP_SYN_ACK_OK\nEXP_NO:4"), kModuleAddr);
    stranger.Send(Z("EXP_CFG_SAVE_EVENT\nEVENT_ID:{1}\nEXP_NO:4\n<USER_NAME:x>\n<END>"), kModuleAddr);
    EXPECT_EQ("", stranger.Recv(200));
    EXPECT_NE(EXP_STATE_CONNECTED, ExpLoad(ExpM_Cfg.State));
    EXPECT_STREQ("", ExpM_Cfg.UserName);
    // The usual handshake still works afterwards: what was refused left nothing behind that blocks
    // it.
    Connect();
}

TEST_F(ModuleLink, AddressErrorsAndTheFiftiethAddressSetting)
{
    for (int i = 1; i <= 6; ++i)
        ExpSocketErrorCheck(EXP_LINK_PORT, 99);
    // Neither another error on the link port nor the same error on the check port counts, so
    // InitNetIpTimes stays at 6.
    ExpSocketErrorCheck(EXP_LINK_PORT, 98);
    ExpSocketErrorCheck(EXP_CHECK_PORT, 99);
    ASSERT_TRUE(OSS_TestWaitIdle());
    EXPECT_EQ(2u, To("LCMEntry", EXP_NO_SELF_ADDR).size()); // the 5th and the 6th
    EXPECT_EQ(6, InitNetIpTimes.load());
    // An answer to the announcement clears the count.
    phone.Send(Z("EXP_NOTIFY_ACK\nEXP_NO:3\n"), kModuleAddr);
    ASSERT_EQ(Z("EXP_SYN_ACK\nEXP_NO:3"), phone.Recv());
    EXPECT_EQ(0, InitNetIpTimes.load());
    // Counting starts again from the 0 just checked: 49 settings pass quietly and the 50th asks
    // for the reboot, at tick 0 as the clock has not been stepped.
    for (int i = 1; i < 50; ++i)
        initNetIp();
    EXPECT_TRUE(Events().empty());
    initNetIp();
    EXPECT_EQ(std::vector<std::string>{"reboot=1@0"}, Events());
    // ifconfig and route reach the shell recorder; "eth0" gets the address.
    auto cmds = host::shell_commands();
    ASSERT_GE(cmds.size(), 2u);
    // The numbers 3 and 4 of the address are also the last two bytes of the hardware address.
    EXPECT_EQ("ifconfig eth0 172.20.3.4 netmask 255.255.0.0  hw ether 00:0b:0c:0d:03:04", cmds[0]);
    EXPECT_EQ("route add default gateway 172.20.0.1 eth0 &\r\n", cmds[1]);
    char addr[16] = {};
    ASSERT_EQ(0, host::netif_addr("eth0", addr, sizeof addr));
    EXPECT_STREQ("172.20.3.4", addr);
}

TEST_F(ModuleLink, NothingBeforeTheFirstPaintAndNoKeepAliveDuringARebootNotice)
{
    LCMRestartFinishflag = 0;
    OSS_TestStepTicks(1300);
    ASSERT_TRUE(OSS_TestWaitIdle());
    PID lcm{};
    GET_PID("LCMEntry", &lcm);
    // The power-on event is all that the screen may have been sent in these 13 seconds; an empty
    // transcript passes too.
    for (const OssTestMsg &m : OSS_TestTranscript(lcm.pno))
        EXPECT_EQ(DevicePowerOnEvent, m.event);
    LCMRestartFinishflag = 1;
    Connect();
    reboot_flag = 1;
    OSS_TestStepTicks(300);
    for (const std::string &s : phone.Drain())
        EXPECT_EQ(std::string::npos, s.find("SOCKET_DETECT_EVENT"));
}

} // namespace

namespace
{

// Announcements and the check group need the test's own network namespace.
class UnconnectedModule : public ModuleLink
{
  protected:
    void SetUp() override
    {
        // The skip returns from SetUp at once, so no link is started where multicast on the test's
        // own network is not possible.
        if (!InPrivateNet())
            GTEST_SKIP() << "needs root and a network namespace";
        ModuleLink::SetUp();
        // Joined before the clock is first stepped, so the announcement of the second second is
        // not missed.
        host::net_join_group(announces.fd(), EXP_NOTIFY_GROUP);
    }
    // Announcements received, with the tick at which each was read.
    int CountAnnouncements()
    {
        int n = 0;
        for (const std::string &s : announces.Drain(20)) {
            EXPECT_EQ(0u, s.find("EXP_NOTIFY\nVersion:v3.0\nFrom:<0xac140304> port:<10024>\n")) << s;
            ++n;
        }
        return n;
    }
    LinkSock announces{EXP_NOTIFY_GROUP, EXP_NOTIFY_PORT};
};

TEST_F(UnconnectedModule, AnnouncesEveryTwoSecondsAndRestartsItsSocketsEverySix)
{
    // A restart of the sockets shows only in the printed line, so the output is captured for the
    // whole run.
    testing::internal::CaptureStdout();
    int sent = 0;
    for (int sec = 1; sec <= 12; ++sec) {
        OSS_TestStepTicks(100);
        int n = CountAnnouncements();
        // Checked second by second, so both a late announcement and two in one second would fail,
        // not just a wrong total of 6.
        EXPECT_EQ(sec % 2 == 0 ? 1 : 0, n) << "second " << sec;
        sent += n;
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(6, sent);
    EXPECT_EQ(EXP_STATE_ANNOUNCED, ExpLoad(ExpM_Cfg.State));
    // Counts the printed lines, starting each search one character after the last hit so that it
    // moves on.
    size_t restarts = 0;
    for (size_t at = out.find("====restart ExpKeyPos socket!!!======\n"); at != std::string::npos;
         at = out.find("====restart ExpKeyPos socket!!!======\n", at + 1))
        ++restarts;
    EXPECT_EQ(2u, restarts);
    auto connecting = To("LCMEntry", EXP_EVENT_CONNECTING);
    // The first restart at tick 600 is reported as connecting, the second at 1200 as no
    // connection.
    ASSERT_EQ(1u, connecting.size());
    EXPECT_EQ(600u, connecting[0].tick);
    auto lost = To("LCMEntry", EXP_EVENT_UNCONNECT);
    ASSERT_EQ(1u, lost.size());
    EXPECT_EQ(1200u, lost[0].tick);
    // There was no link to lose, so the message has no body; the loss of a running link carries
    // the module number.
    EXPECT_EQ(0u, lost[0].len);
    // Every announcement closes the downlink first.
    auto ev = Events();
    EXPECT_EQ(6, std::count_if(ev.begin(), ev.end(),
                               [](const std::string &e) { return e.rfind("downlink=0@", 0) == 0; }));
}

TEST_F(UnconnectedModule, CableOutReportsTheNetworkDownAndStaysSilent)
{
    host::board_set_wan_link(false);
    // 18 seconds hold three rounds of six, and each reports the network down in place of
    // announcing.
    OSS_TestStepTicks(1800);
    EXPECT_EQ(0, CountAnnouncements());
    auto down = To("LCMEntry", EXP_NETWORK_DOWN);
    ASSERT_EQ(3u, down.size());
    EXPECT_EQ(600u, down[0].tick);
    EXPECT_EQ(1200u, down[1].tick);
    EXPECT_EQ(1800u, down[2].tick);
    EXPECT_TRUE(To("LCMEntry", EXP_EVENT_CONNECTING).empty());
}

TEST_F(UnconnectedModule, AnAddressClashMovesTheLinkTo10_20)
{
    ASSERT_GE(InitCheckExpUdp(), 0);
    // The announcement of the second second brings the module into the announced state, in which
    // it waits for an answer.
    OSS_TestStepTicks(200);
    ASSERT_EQ(1, CountAnnouncements());
    ASSERT_EQ(EXP_STATE_ANNOUNCED, ExpLoad(ExpM_Cfg.State));
    // Forgets the commands of the start, so that the first two recorded are those of the clash.
    host::shell_commands_clear();
    // Sent to the check group and port, not to the module's address; the extra line
    // EXP_NOTIFY_IP_CHANGE is what reports the clash.
    phone.Send(Z("EXP_NOTIFY_ACK\nEXP_NO:3\nEXP_NOTIFY_IP_CHANGE\n"), EXP_CHECK_GROUP, EXP_CHECK_PORT);
    ASSERT_TRUE(Eventually([] { return host::shell_commands().size() >= 2; }));
    auto cmds = host::shell_commands();
    EXPECT_EQ("ifconfig eth0 10.20.3.4 netmask 255.255.0.0  hw ether 00:0b:0c:0d:03:04", cmds[0]);
    EXPECT_EQ("route add default gateway 10.20.0.1 eth0 &\r\n", cmds[1]);
    EXPECT_EQ(1, WanIpConflict.load());
    EXPECT_EQ(3, ExpLoad(ExpM_Cfg.ExpNo));
    // The phone is still remembered by its 172.20 address although the module's own has moved.
    EXPECT_EQ(kPhoneAddr, ExpLoad(ExpM_Cfg.ExpPhyInfo.PeerIpAddr));
    // The reply leaves from the old socket's address: it re-binds and is lost.
    EXPECT_EQ("", phone.Recv(200));
    // Without the clash the answer keeps 172.20.
    WanIpConflict = 0;
    host::shell_commands_clear();
    phone.Send(Z("EXP_NOTIFY_ACK\nEXP_NO:3\n"), EXP_CHECK_GROUP, EXP_CHECK_PORT);
    ASSERT_TRUE(Eventually([] { return host::shell_commands().size() >= 2; }));
    EXPECT_EQ("route add default gateway 172.20.0.1 eth0 &\r\n", host::shell_commands()[1]);
}

} // namespace

namespace
{

TEST_F(ModuleLink, TheWaitBeforeAnAnnouncementLeavesTheGlobalLockFree)
{
    // Puts back the wait that BeforeThreads took out. The clock is stepped on a thread of its own,
    // as the test has to act while the announcement is still waiting.
    CloseDownlinkDelay = 1;
    std::thread stepper([] { OSS_TestStepTicks(200); });
    ASSERT_TRUE(Eventually([] { return !Events().empty(); }, 3000));
    // The downlink is closed before the wait begins, so this event marks the moment at which to
    // try the lock.
    EXPECT_EQ("downlink=0@200", Events()[0]);
    std::atomic<bool> locked{false};
    // Takes the same global lock from outside. If the waiting link process held it, locked would
    // not be set in time.
    std::thread taker([&] {
        taskLock();
        locked = true;
        taskUnlock();
    });
    EXPECT_TRUE(Eventually([&] { return locked.load(); }, 500)) << "the announcement waits holding the lock";
    EXPECT_EQ(0, CloseDownlinkDelay.load());
    taker.join();
    stepper.join();
}

} // namespace

namespace
{

// Set on the thread that starts the worker and polled by the test, hence atomic.
std::atomic<bool> s_inWindow{false};

// The link-up with the worker's spawn made slow: the receive thread starts
// the fetch worker while the link process asks for work each second under
// the global lock. For 30 s the module keeps its keep-alives and keys going.
TEST_F(ModuleLink, ASlowFetchWorkerStartKeepsTheModuleAnswering)
{
    TempDevRoot root{"zxw", {"/tmp"}};
    ExpFetchResetForTest();
    // The fetch side's slots, as the program wires them.
    gExpLinkHooks.GetLocalInfo = ExpRevGetLocalInfo;
    gExpLinkHooks.LocalPbModify = ExpRevLocalPbModify;
    gExpLinkHooks.CheckVersionAck = ExpRevCheckVersionAck;
    gExpLinkHooks.FetchPhoneBook = ExpFetchPhoneBookAfterSync;
    gExpLinkHooks.Upkeep = ExpFetchUpkeep;
    ExpFetchPortForTest(9); // nothing answers: every fetch fails at once
    s_inWindow = false;
    ExpFetchSpawnWindowForTest([] {
        s_inWindow = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    // A stuck module cannot be unwound: the threads wait for each other.
    auto within = [](auto step, const char *what) {
        // The step runs on its own thread so that a hang can be noticed after 10 seconds. On
        // success the thread is joined before done goes out of scope.
        std::atomic<bool> done{false};
        std::thread t([&] {
            step();
            done = true;
        });
        if (!Eventually([&] { return done.load(); }, 10000)) {
            ADD_FAILURE() << "the module stopped answering: " << what;
            // Joining would wait for ever here and leaving with the thread unjoined would end the
            // program anyway, so it stops right after the message.
            std::abort();
        }
        t.join();
    };
    Connect();
    IfCfgSynOk = 1;
    HaveRcvLocal = 0;
    // Its next datagram makes the receive thread fetch the phone book.
    phone.Send(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:3\n"), kModuleAddr);
    // The seconds below start only when the slow start has really begun, so that both sides
    // overlap.
    ASSERT_TRUE(Eventually([] { return s_inWindow.load(); }));
    int keepAlives = 0, keys = 0;
    for (int sec = 1; sec <= 30; ++sec) {
        within([] { OSS_TestStepTicks(100); }, "the supervision second");
        if (!OSS_TestWaitIdle()) {
            ADD_FAILURE() << "the link process is stuck in second " << sec;
            std::abort();
        }
        // The first second listens for 1700 ms, longer than the 1500 ms the worker's start is held
        // up; later ones need only 50.
        for (const std::string &s : phone.Drain(sec == 1 ? 1700 : 50))
            if (s.rfind("SOCKET_DETECT_EVENT\n", 0) == 0) {
                ++keepAlives;
                // Each keep-alive is answered, so the count of unanswered ones does not reach the
                // four that end the link.
                phone.Send(Z("SOCKET_DETECT_EVENT_ACK\nEXP_NO:3\n"), kModuleAddr);
            }
        // The remainder keeps the key within the 20 of a page: second 20 presses key 0.
        within([&] { Press(static_cast<uint16_t>(sec % 20)); }, "a key");
        int id = KeyEventId(phone.Recv());
        ASSERT_NE(-1, id) << "second " << sec;
        ++keys;
        phone.Send(KeyAck(id, sec % 20), kModuleAddr);
        // The queue must be empty before the next second, or the repeat of this key could be read
        // as the next one's first copy.
        ASSERT_TRUE(Eventually([] { return KeyMessageQueueCount() == 0; })) << "second " << sec;
    }
    // Seconds 10 to 30 with one each: 30 - 10 + 1 = 21.
    EXPECT_EQ(21, keepAlives); // from the 10th second on
    EXPECT_EQ(30, keys);
    EXPECT_EQ(EXP_STATE_CONNECTED, ExpLoad(ExpM_Cfg.State));
    // Done while the temporary root still exists; it is removed when the test's scope ends.
    ExpFetchResetForTest();
}

} // namespace
