// DSS keys (numbering, presses, idle translation, the account a key calls
// on) and the re-INVITE of a held line that is not the current one.
#include "call_fixture.h"

#include "Call/CallService.h"
#include "Call/CallLeaves.h"
#include "Cfg/cfg_account.h"

namespace
{

class DssKeys : public CallFixture
{
  protected:
    void SetUp() override
    {
        CallFixture::SetUp();
        Profile(DEVICE_TYPE_PHONE_4LINE_A, 1, 1, 8, 4, 2);
    }
    static void Account(int aid, bool usable)
    {
        CfgBuffer.AccountActive[aid] = usable ? 1 : 0;
        AccountInfo[aid].valide = usable ? 1 : 0;
        AccountInfo[aid].RegStatus = usable ? 1 : 0;
    }
};

TEST_F(DssKeys, PressesBecomeTheirMessages)
{
    CfgBuffer.Line_DssKeyAttr[0].DssType = DSS_Line;
    CfgBuffer.Memory_DssKeyAttr[2].DssType = DSS_SMS;
    CfgBuffer.Line_DssKeyAttr[1].DssType = DSS_History;
    CfgBuffer.Memory_DssKeyAttr[9].DssType = DSS_SpeedDial;
    EXPECT_EQ(DssKeyTranslatePro(2, 0), 0);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].event, 432);
    EXPECT_EQ(gSent[0].to.pno, FXSCallPID.pno);
    EXPECT_EQ(gSent[0].As<PHY_INFO>().Line, 0);
    gSent.clear();
    EXPECT_EQ(DssKeyTranslatePro(1, 2), 0);
    ASSERT_EQ(gSent.size(), 2u);
    EXPECT_EQ(gSent[0].event, 454);
    EXPECT_EQ(gSent[0].As<PHY_INFO>().Line, 6);
    EXPECT_EQ(gSent[1].to.pno, LcmPid.pno);
    gSent.clear();
    EXPECT_EQ(DssKeyTranslatePro(2, 1), -1);  // a screen-only function
    EXPECT_EQ(DssKeyTranslatePro(1, 12), -1); // no record for memory key 12
    EXPECT_EQ(DssKeyTranslatePro(3, 0), -1);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(GetDssKeyAttr(8 + 14), nullptr); // beyond the programmable keys' records
}

TEST_F(DssKeys, SoftKeysWhileIdle)
{
    CfgBuffer.Program_DssKeyAttr[1].DssType = DSS_DND;
    CfgBuffer.Program_DssKeyAttr[2].DssType = DSS_NA;
    CfgBuffer.Program_DssKeyAttr[3].DssType = DSS_Directory;
    CallCtlData[0].CallState = CS_STATE_IDLE;
    uint16_t next = 0;
    PHY_INFO phy{0, 0};
    auto *msg = reinterpret_cast<BYTE *>(&phy);
    EXPECT_EQ(ProgramKeyTranslatePro(msg, 411, &next, 128), -1);
    EXPECT_EQ(next, 451);
    EXPECT_TRUE(gSent.empty());
    EXPECT_EQ(ProgramKeyTranslatePro(msg, 412, &next, 128), 0);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].event, 412);
    EXPECT_EQ(gSent[0].As<PHY_INFO>().Line, 8 + 2);
    EXPECT_EQ(ProgramKeyTranslatePro(msg, 413, &next, 128), 0);
    EXPECT_EQ(gSent.back().event, 468);
    gSent.clear();
    CallCtlData[0].CallState = CALLS_STATE_TALK; // during a call the key stays itself
    EXPECT_EQ(ProgramKeyTranslatePro(msg, 411, &next, 128), -1);
    EXPECT_EQ(next, 411);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].As<PHY_INFO>().Line, 8 + 1);
    EXPECT_EQ(ProgramKeyTranslatePro(msg, 3, &next, 128), -1);
    EXPECT_EQ(GetProgKeyIndex(269), 13);
    EXPECT_EQ(GetProgKeyIndex(3), -1);
}

TEST_F(DssKeys, AccountOfAKey)
{
    Profile(DEVICE_TYPE_PHONE_3LINE_A, 1, 1, 8, 3, 2);
    Account(0, true);
    Account(1, false);
    Account(2, true);
    CfgBuffer.Line_DssKeyAttr[0].DssType = DSS_Line;
    CfgBuffer.Line_DssKeyAttr[0].aid = 255;
    SelectAidOffset = 1;
    const int presses[] = {CallGetNextValideAid(0), CallGetNextValideAid(0), CallGetNextValideAid(0),
                           CallGetNextValideAid(0)};
    EXPECT_EQ(presses[0], 2);
    EXPECT_EQ(presses[1], 0);
    EXPECT_EQ(presses[2], 2);
    EXPECT_EQ(presses[3], 0);
    Account(0, false);
    Account(2, false);
    EXPECT_EQ(CallGetNextValideAid(0), 0);
    CfgBuffer.Line_DssKeyAttr[1].DssType = DSS_Line;
    CfgBuffer.Line_DssKeyAttr[1].aid = 0;
    EXPECT_EQ(CallGetValideAid(1), 0);
    EXPECT_EQ(DssKey2Aid(1), 255); // account 0 counts as unbound
    CfgBuffer.Line_DssKeyAttr[1].aid = 2;
    EXPECT_EQ(DssKey2Aid(1), 2);
}

using Reinvite = CallFixture;

TEST_F(Reinvite, AHeldLineThatIsNotCurrentIsAnsweredWithoutTouchingTheVoicePath)
{
    static int voicePath;
    voicePath = 0;
    gCallMediaDouble.MSTermReqConnectDsp = [](uint16_t, uint32_t, const MEDIA_INFO *) {
        return ++voicePath, 0;
    };
    gCallMediaDouble.MSDspSetSendRev = [](uint16_t) { return ++voicePath, 0; };
    gCallMediaDouble.MSDspSetOnlyRev = [](uint16_t) { return ++voicePath, 0; };
    CallCtlDataStruct *rec = &CallCtlData[0];
    rec->CurLineIndex = 0;
    rec->CallSetup[0].SipInfo = {1, 1, 3, 0};
    rec->CallSetup[1].SipInfo = {2, 2, 9, 0};
    P_CS_SETUP_Struct req{};
    req.SipInfo = {5, 2, 9, 0};
    req.MediaValid = 1;
    req.MediaInfo.MediaPort = 4002;
    req.MediaInfo.Direct = 1;
    TalkReinvitePro(&req, rec);
    ASSERT_FALSE(gSent.empty());
    EXPECT_EQ(gSent.back().event, EV_SIP_CALL_REINVITE_ANSWER);
    const auto ack = gSent.back().As<CS_P_SETUPACK_Struct>();
    EXPECT_EQ(ack.Status, 200);
    EXPECT_EQ(ack.SipInfo.tid, 5);
    EXPECT_EQ(ack.MediaInfo.MediaPort, 10002); // line 1's local media
    EXPECT_EQ(rec->CallSetup[1].MediaInfo.MediaPort, 4002);
    EXPECT_EQ(voicePath, 0);
}

} // namespace
