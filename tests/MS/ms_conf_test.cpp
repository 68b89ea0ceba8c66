// Conference groups: reserving, members, the mixer's sums, the members'
// receive and send paths, and the diagnostics.
#include "MS/ms_conf.h"
#include "MS/ms_fixture.h"
#include "MS/ms_pipeline.h"
#include "RTOS/oss/vos/vos_task.h"

namespace
{

// Clears the lowest bit, as RTP by convention takes an even port: 40001 becomes 40000.
uint16_t Base()
{
    return static_cast<uint16_t>(FreeLoopbackPort() & ~1u);
}

// Each test calls Start itself, as the number of lines differs between them. The helpers then go
// through the public requests and the frame lists, much as the callers of the conference code
// would.
class ConfTest : public MediaTest
{
  protected:
    // MSTermLibInit runs last, so that the profile, the port and both conference hooks are in
    // place when the terminals are built.
    void Start(uint16_t lines = 4)
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_FXS_ADAPTER_1_A;
        p.isPhone = 0;
        p.phyChnNums = 1;
        p.lineNums = lines;
        p.fxsOrFxo[0] = 1;
        BuildProfileSetForTest(p);
        AccountInfo[0].LocalRtpPort = Base();
        gMSHooks.MSConfLibInit = MSConfLibInit;
        gMSHooks.MSConfTermObjInit = MSConfTermObjInit;
        MSTermLibInit();
    }
    // Gives 0 for an accepted member and 1 for a refused one. The answer starts at 7, which
    // neither outcome uses, so a request that never writes its answer is noticed.
    static int Add(unsigned group, uint32_t tid)
    {
        MSConfGroupAddTermReqStruct req{static_cast<uint16_t>(group), tid, 2};
        MSConfGroupAddTermAckStruct ack{};
        ack.Result = 7;
        MSConfGroupAddTermReq(&req, &ack);
        return ack.Result;
    }
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    static uint16_t Reserve()
    {
        MSConfReqGroupAckStruct ack{};
        MSConfGroupReq(&ack);
        EXPECT_EQ(ack.Result, 0);
        return ack.Group;
    }
    // Group 0 on channel 0 with lines 1 and 2 as members.
    static void TwoMembers()
    {
        uint16_t g = Reserve();
        // Group and channel are tied in both directions, and the two calls take their arguments in
        // opposite order: group first here, channel first in the next.
        SetConfGroupDspChn(g, 0);
        MSConfGroupAddDspChn(0, g);
        ASSERT_EQ(Add(g, MSTerm[1]->Tid), 0);
        ASSERT_EQ(Add(g, MSTerm[2]->Tid), 0);
    }
    // Moves one node from a free list to a busy list with all samples set to v, so the number of
    // nodes stays the same. The free list must not be empty, as the node is used unchecked.
    static void Frame(LIST *to, LIST *from, int16_t v)
    {
        // The cast relies on the list node sitting at the start of JitterNodeStruct.
        auto *n = reinterpret_cast<JitterNodeStruct *>(MSlstGet(from));
        for (auto &s : n->buffer)
            s = v;
        MSlstAdd(to, &n->node);
    }
    // The values of the frames on a list, oldest first (one per frame: all
    // its samples must be equal).
    static std::vector<int> Values(const LIST *l)
    {
        std::vector<int> v;
        for (NODE *n = MSlstFirst(l); n != nullptr; n = MSlstNext(n)) {
            auto *f = reinterpret_cast<JitterNodeStruct *>(n);
            // A frame with unequal samples turns the whole result into the single value -99999. No
            // 16-bit sample can have it, so the comparison in the test fails.
            for (int16_t s : f->buffer)
                if (s != f->buffer[0])
                    return {-99999};
            v.push_back(f->buffer[0]);
        }
        return v;
    }
    // Builds a minimal RTP packet: 0x80 is version 2 without extras and 0 is the payload type of
    // PCMU. The other header bytes keep the filler 0x8F. PCMU has one byte per sample, so 160
    // bytes are 20 ms.
    static std::vector<char> Pcmu(size_t payload)
    {
        std::vector<char> b(MS_RTP_HEAD + payload, static_cast<char>(0x8F));
        b[0] = static_cast<char>(0x80);
        b[1] = 0;
        return b;
    }
};

} // namespace

TEST_F(ConfTest, GroupsAndMembers)
{
    // Eighteen lines: seventeen fill group 0 and one is left over to be refused.
    Start(18);
    EXPECT_EQ(GetGroupObj(4), nullptr);
    EXPECT_EQ(GetConfGroupTermNums(4), 0);
    EXPECT_EQ(SetConfGroupDspChn(4, 0), -1);
    // The four groups are handed out in ascending order, and a fifth request is answered with 1.
    for (uint16_t g = 0; g < 4; ++g)
        EXPECT_EQ(Reserve(), g);
    MSConfReqGroupAckStruct none{};
    MSConfGroupReq(&none);
    EXPECT_EQ(none.Result, 1);
    // A null answer pointer has to be tolerated.
    MSConfGroupReq(nullptr);

    MSTermStruct *a = MSTerm[0], *b = MSTerm[1];
    ASSERT_EQ(Add(0, a->Tid), 0);
    EXPECT_EQ(GetGroupObj(0)->State, 1);
    EXPECT_EQ(a->Function, MS_FUNC_CONF);
    EXPECT_EQ(a->State, 5);
    EXPECT_EQ(a->MSConfAttr.Group, 0);
    EXPECT_EQ(a->MSConfAttr.RollPlay, 2);
    // Adding a member again succeeds but counts it once. State stays 1 with a single member and
    // becomes 2 with the second.
    EXPECT_EQ(Add(0, a->Tid), 0);
    EXPECT_EQ(GetConfGroupTermNums(0), 1);
    ASSERT_EQ(Add(0, b->Tid), 0);
    EXPECT_EQ(GetGroupObj(0)->State, 2);
    for (int line = 2; line < 17; ++line)
        ASSERT_EQ(Add(0, MSTerm[line]->Tid), 0) << line;
    EXPECT_EQ(GetConfGroupTermNums(0), 17);
    // The 18th is refused and nothing changes.
    MSTermStruct *last = MSTerm[17];
    // Set beforehand so that a refusal which touched the terminal's function would show. Group
    // 65535 means that it belongs to no group.
    last->Function = MS_FUNC_VOICE;
    EXPECT_EQ(Add(0, last->Tid), 1);
    EXPECT_EQ(GetConfGroupTermNums(0), 17);
    EXPECT_EQ(last->MSConfAttr.Group, 65535);
    EXPECT_EQ(last->Function, MS_FUNC_VOICE);
    // An unknown tid and, below, a group number above 3 are refused in the same way.
    EXPECT_EQ(Add(0, 0x4242), 1);
    EXPECT_EQ(Add(5, last->Tid), 1);

    // Ending the conference keeps the group reserved.
    EXPECT_EQ(MSConfGroupIdle(0), 0);
    // State 1 is again that of a reserved group without a second member. Its former members lose
    // both their function and their group number.
    EXPECT_EQ(GetGroupObj(0)->State, 1);
    EXPECT_EQ(GetConfGroupTermNums(0), 0);
    EXPECT_EQ(a->Function, 0);
    EXPECT_EQ(a->MSConfAttr.Group, 65535);
    EXPECT_EQ(MSConfGroupIdle(4), -1);

    // Given back, the group is idle: adding and idling are refused.
    MSConfRetGroupReqStruct ret{1};
    MSConfRetGroupAckStruct ack{};
    MSConfGroupRet(&ret, &ack);
    EXPECT_EQ(ack.Result, 0);
    EXPECT_EQ(GetGroupObj(1)->State, 0);
    // Group 1 is the sole idle one, since groups 0, 2 and 3 are still reserved. That is why the
    // last Reserve has to return 1.
    EXPECT_EQ(MSlstCount(&MSConfGroupIdleList), 1);
    // Giving the same group back twice is refused.
    MSConfGroupRet(&ret, &ack);
    EXPECT_EQ(ack.Result, 1);
    EXPECT_EQ(MSConfGroupIdle(1), -1);
    EXPECT_EQ(Add(1, a->Tid), 1);
    EXPECT_EQ(a->Function, 0);
    EXPECT_EQ(Reserve(), 1);
}

TEST_F(ConfTest, EverybodyHearsTheOthers)
{
    // Lies outside the 16-bit sample range, so it cannot be mistaken for a frame value.
    constexpr int kNone = 100000;
    struct Case {
        int local, m1, m2;
        int hearsLocal, hears1, hears2;
    } cases[] = {
        {100, 20, 3, 23, 103, 120},
        {100, 20, kNone, 20, 100, 120},             // a member without a frame still gets its mix
        {20000, 20000, kNone, 20000, 20000, 32767}, // clipped, not wrapped
        {-20000, -20000, -20000, -32768, -32768, -32768},
        {kNone, 5, 7, 12, 7, 5},
    };
    for (const Case &c : cases) {
        Start();
        TwoMembers();
        MSTermStruct *m1 = MSTerm[1], *m2 = MSTerm[2];
        PhyDspChnT *p = GetPhyDspChnObj(0);
        // Two frames for each source, because every second tick mixes and then handles two frames
        // at once.
        for (int i = 0; i < 2; ++i) {
            if (c.local != kNone)
                Frame(&p->DSPInBusyList, &p->DSPInIdleList, static_cast<int16_t>(c.local));
            Frame(&m1->JittInBusyList, &m1->JittInIdleList, static_cast<int16_t>(c.m1));
            if (c.m2 != kNone)
                Frame(&m2->JittInBusyList, &m2->JittInIdleList, static_cast<int16_t>(c.m2));
        }
        MSConfScanPro();
        EXPECT_TRUE(Values(&p->DSPOutBusyList).empty()); // the first tick only counts
        MSConfScanPro();
        EXPECT_EQ(Values(&p->DSPOutBusyList), std::vector<int>(2, c.hearsLocal)) << c.local;
        EXPECT_EQ(Values(&m1->JittOutBusyList), std::vector<int>(2, c.hears1)) << c.local;
        EXPECT_EQ(Values(&m2->JittOutBusyList), std::vector<int>(2, c.hears2)) << c.local;
        // every frame taken went back
        EXPECT_EQ(MSlstCount(&p->DSPInIdleList), MS_POOL_NODES);
        EXPECT_EQ(MSlstCount(&m1->JittInIdleList), MS_POOL_NODES);
        // Each case builds the terminals anew, so no frame or tick count carries over to the next.
        MSTermResetForTest();
    }

    // One member: reserved and not mixed.
    Start();
    uint16_t g = Reserve();
    MSConfGroupAddDspChn(0, g);
    ASSERT_EQ(Add(g, MSTerm[1]->Tid), 0);
    Frame(&MSTerm[1]->JittInBusyList, &MSTerm[1]->JittInIdleList, 9);
    Capture(2, 9);
    // Two ticks would be enough for a mix. With one member the frames must stay where they are:
    // one in the member's list and two on the channel.
    MSConfScanPro();
    MSConfScanPro();
    EXPECT_EQ(GetGroupObj(g)->State, 1);
    EXPECT_EQ(MSlstCount(&MSTerm[1]->JittInBusyList), 1);
    EXPECT_EQ(Get_CodecRevPkts(0), 2);
}

TEST_F(ConfTest, MemberPacketsIntoTheReceiveList)
{
    Start();
    EngineDoubleInstall();
    TwoMembers();
    MSTermStruct *m = MSTerm[1];
    // A frame is 80 bytes, so 160 gives two. 100 is no whole number of frames, and 560 would be
    // seven where six is the largest accepted here. A dropped packet keeps the interval of the
    // case before it, so the order of the rows matters.
    struct Case {
        size_t payload;
        int frames; // added
        uint16_t interval;
    } cases[] = {{160, 2, 2}, {100, 0, 2}, {80, 1, 1}, {480, 6, 6}, {560, 0, 6}};
    for (const Case &c : cases) {
        // The list is not emptied between cases, so the growth is compared.
        int before = MSlstCount(&m->JittInBusyList);
        std::vector<char> pkt = Pcmu(c.payload);
        EXPECT_EQ(MSConfRecUdpCallBack(m, pkt.data(), static_cast<int>(pkt.size())), 0);
        EXPECT_EQ(MSlstCount(&m->JittInBusyList) - before, c.frames) << c.payload;
        EXPECT_EQ(m->PacketInterval, c.interval) << c.payload;
    }
    auto *f = reinterpret_cast<JitterNodeStruct *>(MSlstFirst(&m->JittInBusyList));
    EXPECT_EQ(f->buffer[0], EngineDoubleUlawToLinear(0x8F));

    // Not a member of a conferencing group: dropped.
    std::vector<char> pkt = Pcmu(160);
    MSTermStruct *other = MSTerm[3];
    // The return value is 0 for dropped packets too; just the list tells the difference.
    EXPECT_EQ(MSConfRecUdpCallBack(other, pkt.data(), static_cast<int>(pkt.size())), 0);
    EXPECT_EQ(MSlstCount(&other->JittInBusyList), 0);

    // A full receive list gives up its oldest frames and drops the packet.
    while (MSlstCount(&m->JittInIdleList) > 1)
        Frame(&m->JittInBusyList, &m->JittInIdleList, 1);
    MSConfRecUdpCallBack(m, pkt.data(), static_cast<int>(pkt.size()));
    EXPECT_EQ(MSlstCount(&m->JittInIdleList), 3);
    EXPECT_EQ(MSlstCount(&m->JittInBusyList), MS_POOL_NODES - 3);

    // Both lists dry: the lists are built again.
    MSlstInit(&m->JittInIdleList);
    MSlstInit(&m->JittInBusyList);
    ClearOut();
    MSConfRecUdpCallBack(m, pkt.data(), static_cast<int>(pkt.size()));
    EXPECT_EQ(Out(), "MSConfRecUdp: Idle lst and busy lst are both empty!!!! Re-IniTermJittList!!!\n");
    // With all nodes free, the packet that triggered the rebuilding has not been queued.
    EXPECT_EQ(MSlstCount(&m->JittInIdleList), MS_POOL_NODES);
}

TEST_F(ConfTest, MemberPacketsOut)
{
    Start();
    EngineDoubleInstall();
    uint16_t peer = Peer();
    TwoMembers();
    MSTermStruct *m = MSTerm[1];
    m->RemoteIP = ms_test::kLo;
    m->RemotePort = peer;
    // The length is 12 header bytes plus the payload: two PCMU frames give 172, two G.729 frames
    // 32, one G.723.1 frame 36 and one GSM frame 45. The codec may correct the interval, as
    // G.723.1 needs 30 ms and goes from 2 to 3. Too few frames or an unsupported codec gives -1.
    struct Case {
        uint16_t codec, interval;
        int frames, result;
        size_t len; // 0: nothing sent
        uint16_t after;
    } cases[] = {
        {0, 1, 1, 0, 92, 1},  {0, 2, 2, 0, 172, 2}, {0, 2, 1, -1, 0, 2},
        {8, 0, 2, 0, 172, 2}, {18, 2, 2, 0, 32, 2}, {15, 2, 2, -1, 0, 2},
        {9, 2, 2, -1, 0, 2},  {4, 2, 3, 0, 36, 3},  {3, 4, 2, 0, 45, 2},
    };
    for (const Case &c : cases) {
        m->CodecType = c.codec;
        m->PacketInterval = c.interval;
        // Rebuilds the member's lists, so that frames left by the last case cannot complete a
        // packet in this one.
        IniTermJittList(m);
        for (int i = 0; i < c.frames; ++i)
            Frame(&m->JittOutBusyList, &m->JittOutIdleList, 1000);
        EXPECT_EQ(MSTermSendConfData(m), c.result) << c.codec << "/" << c.interval;
        EXPECT_EQ(m->PacketInterval, c.after) << c.codec;
        std::vector<unsigned char> got = c.len != 0 ? Receive() : std::vector<unsigned char>{};
        EXPECT_EQ(got.size(), c.len) << c.codec << "/" << c.interval;
        if (!got.empty()) {
            // The mask removes the marker bit, which shares this byte with the payload type.
            EXPECT_EQ(got[1] & 0x7F, c.codec);
        }
        if (c.codec == 0 && !got.empty()) {
            // Byte 12 is the first one after the RTP header.
            EXPECT_EQ(got[12], EngineDoubleLinearToUlaw(1000));
        }
    }
}

TEST_F(ConfTest, ConfShow)
{
    Start();
    // The task lock must be free before and after confShow, on the early return without groups as
    // well as after a full listing.
    EXPECT_EQ(taskLockOwned(), 0);
    ClearOut();
    confShow();
    EXPECT_EQ(Out(), "NO busy conf group!\n");
    EXPECT_EQ(taskLockOwned(), 0);
    TwoMembers();
    // A second group with a single member is listed as Ready, and that member is named as the
    // chairman.
    uint16_t g = Reserve();
    ASSERT_EQ(Add(g, MSTerm[3]->Tid), 0);
    ClearOut();
    confShow();
    char want[512];
    std::snprintf(want, sizeof want,
                  "GroupNums is 2\nconf group 0 is Busy, there are 2 Terms in it, GroupState is 2!!!\n"
                  "                   (0) tid %d is in ConfGroup 0\n"
                  "                   (1) tid %d is in ConfGroup 0\n"
                  "conf group 1 is Ready, Conf Chairman' tid is %d!!!\n",
                  MSTerm[1]->Tid, MSTerm[2]->Tid, MSTerm[3]->Tid);
    EXPECT_EQ(Out(), want);
    EXPECT_EQ(taskLockOwned(), 0);
}
