// The user-agent core from inside: ids, finders, events, credentials and the
// UDP send, each on a fresh core that must give back every pool block.
#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgProduct.h"
#include "Cfg/cfg_account.h"
#include "SIP/sip_pro.h"
#include "SIP/vua.h"
#include "SipStack/vsip_port.h"

namespace
{

struct Sent {
    int aid;
    uint32_t srcIp, dstIp;
    uint16_t srcPort, dstPort;
    std::string data;
};
std::vector<Sent> gSent;
// What record_send returns. A test sets it to -1 to play a failing network; the send is recorded
// all the same.
int gSendResult = 0;

int record_send(int aid, uint32_t srcIp, uint16_t srcPort, uint32_t dstIp, uint16_t dstPort, const void *data,
                unsigned len)
{
    gSent.push_back({aid, srcIp, dstIp, srcPort, dstPort, std::string(static_cast<const char *>(data), len)});
    return gSendResult;
}

// Time stands still at 1000 seconds unless a test moves gNow, so no result depends on how fast the
// test runs.
timeval gNow{1000, 0};
void test_clock(timeval *t)
{
    *t = gNow;
}

// An array and not a pointer, so that sizeof gives the length of the text. Users subtract 1 to
// leave the closing null out of the message.
const char kOptions[] = "OPTIONS sip:100@192.0.2.20 SIP/2.0\r\n"
                        "Via: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bK77\r\n"
                        "From: <sip:200@192.0.2.10>;tag=f1\r\n"
                        "To: <sip:100@192.0.2.20>\r\n"
                        "Call-ID: c77@192.0.2.10\r\n"
                        "CSeq: 1 OPTIONS\r\n"
                        "Content-Length: 0\r\n\r\n";

class VuaCore : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SipProResetForTest();
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        vsip_set_clock(test_clock);
        // Counted before vua_init, so the core's own blocks are included in what has to come back.
        // The clock is set earlier still, so that the core starts on test time.
        blocks_ = vsip_port_live_blocks();
        ASSERT_EQ(vua_init(), 0);
        gSent.clear();
        gSendResult = 0;
        gVuaHooks.udp_send = record_send;
        std::memset(static_cast<void *>(AccountInfo), 0, sizeof AccountInfo);
    }
    void TearDown() override
    {
        // The release must come before the count below. It frees the records that tests put on the
        // core's lists; a record that was never listed, or an event taken from the queue, is the
        // test's own to free.
        vua_release();
        gVuaHooks.udp_send = nullptr;
        vsip_set_clock(nullptr);
        EXPECT_EQ(vsip_port_live_blocks(), blocks_) << "pool blocks leaked";
    }

    // A NIST transaction holding a parsed OPTIONS as its request.
    vsip_transaction_t *Transaction()
    {
        vsip_event_t *e = vsip_parse(kOptions, sizeof kOptions - 1);
        EXPECT_TRUE(e && e->sip);
        vsip_transaction_t *tr = nullptr;
        EXPECT_EQ(vsip_transaction_init(&tr, NIST, vua.j_vsip, e->sip), 0);
        tr->orig_request = e->sip;
        // The message now belongs to the transaction. Clearing the event's pointer keeps
        // vsip_event_free from taking it away.
        e->sip = nullptr;
        vsip_event_free(e);
        return tr;
    }

    // The call is put on the core's list, so vua_release frees it. Its id stays -1 until
    // vua_update runs, and a test that needs the id must call that first.
    vua_call_t *Call()
    {
        vua_call_t *c = nullptr;
        EXPECT_EQ(vua_call_init(&c), 0);
        vua_list_add(vua.j_calls, c);
        return c;
    }

    long blocks_ = 0;
};

TEST_F(VuaCore, IdsStartWrapAndSkipClosingDialogs)
{
    vua_reg_t *r = nullptr;
    ASSERT_EQ(vua_reg_init(&r, "<sip:1@a>", "sip:a", "<sip:1@b>"), 0);
    vua_list_add(vua.j_reg, r);
    // A registration gets its id at once in vua_reg_init, without vua_update. The first one on a
    // fresh core is 2, and the same number comes back after the wrap at the end of the test.
    EXPECT_EQ(r->r_id, 2);
    EXPECT_EQ(r->r_reg_period, 3600u);

    vua_call_t *c = Call();
    EXPECT_EQ(c->c_id, -1);
    // Both dialogs come from the stack's pool because the core will free them there. The test
    // relies on vsip_malloc handing out zeroed memory: closing->d_dialog is never set and has to
    // read as null.
    auto *open = static_cast<vua_dialog_t *>(vsip_malloc(sizeof(vua_dialog_t)));
    auto *closing = static_cast<vua_dialog_t *>(vsip_malloc(sizeof(vua_dialog_t)));
    open->d_dialog = static_cast<vsip_dialog_t *>(vsip_malloc(sizeof(vsip_dialog_t)));
    // A made-up id that vua_update must take away again. If it stayed, the search for 7 below
    // would find a dialog that is already closing.
    closing->d_id = 7;
    vua_list_add(c->c_dialogs, closing);
    vua_list_add(c->c_dialogs, open);
    // Calls and their dialogs are numbered from one counter, so the call gets 1 and its open
    // dialog 2.
    vua_update();
    EXPECT_EQ(c->c_id, 1);
    EXPECT_EQ(open->d_id, 2);
    EXPECT_EQ(closing->d_id, -1) << "a dialog without stack dialog is invisible";
    vua_call_t *fc;
    vua_dialog_t *fd;
    EXPECT_EQ(vua_call_dialog_find(7, &fc, &fd), -1);
    EXPECT_EQ(vua_call_dialog_find(2, &fc, &fd), 0);
    EXPECT_EQ(fd, open);

    // Past 999,000,000 both counters start again at 1.
    vua_ids_reset(VUA_ID_WRAP + 1, VUA_ID_WRAP + 1);
    // The counters now stand one above the limit, the first value at which the wrap has to happen.
    vua_call_t *c2 = Call();
    vua_update();
    EXPECT_EQ(c2->c_id, 1);
    EXPECT_EQ(c->c_id, 1) << "a record keeps its id";
    vua_reg_t *r2 = nullptr;
    ASSERT_EQ(vua_reg_init(&r2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(r2->r_id, 2);
    // This registration was never put on a list, so vua_release would not find it and the block
    // count would be off.
    vua_reg_free(r2);
}

TEST_F(VuaCore, SubscribeDialogFindTriesEachSubscriptionBeforeItsDialogs)
{
    vua_subscribe_t *a = nullptr, *b = nullptr;
    ASSERT_EQ(vua_subscribe_init(&a), 0);
    ASSERT_EQ(vua_subscribe_init(&b), 0);
    vua_list_add(vua.j_subscribes, b);
    vua_list_add(vua.j_subscribes, a); // list order: a, b
    auto *da = static_cast<vua_dialog_t *>(vsip_malloc(sizeof(vua_dialog_t)));
    da->d_dialog = static_cast<vsip_dialog_t *>(vsip_malloc(sizeof(vsip_dialog_t)));
    vua_list_add(a->s_dialogs, da);
    // The ids are set by hand instead of through vua_update, so that 9 can be both the id of a
    // dialog of `a` and the id of `b`.
    a->s_id = 5;
    da->d_id = 9;
    b->s_id = 9;
    // Id 9 shows the order of the search. `a` comes first in the list; its own id 5 does not
    // match, but its dialog does, so the search ends there and never reaches `b`. A hit on a
    // subscription's own id gives a null dialog, and a miss sets both results to null.
    struct Row {
        int id;
        vua_subscribe_t *sub;
        vua_dialog_t *dialog;
    } rows[] = {{5, a, nullptr}, {9, a, da}, {4, nullptr, nullptr}};
    for (const Row &row : rows) {
        vua_subscribe_t *s;
        vua_dialog_t *d;
        EXPECT_EQ(vua_subscribe_dialog_find(row.id, &s, &d), row.sub ? 0 : -1) << row.id;
        EXPECT_EQ(s, row.sub) << row.id;
        EXPECT_EQ(d, row.dialog) << row.id;
    }
    // A subscription's own id wins over another's dialog of that id.
    b->s_id = 3;
    da->d_id = 3;
    // Taking `b` out and adding it again moves it to the front; the record itself is not freed.
    vua_list_remove(vua.j_subscribes, b);
    vua_list_add(vua.j_subscribes, b); // b first now
    vua_subscribe_t *s;
    vua_dialog_t *d;
    ASSERT_EQ(vua_subscribe_dialog_find(3, &s, &d), 0);
    EXPECT_EQ(s, b);
    EXPECT_EQ(d, nullptr);
}

TEST_F(VuaCore, EventTextsByType)
{
    // Types without a text of their own get an empty string and not null, so textinfo can be read
    // for each of them. The same failure has different texts inside and outside a call.
    struct Row {
        int type;
        const char *text;
    } rows[] = {{VUA_REGISTRATION_NEW, ""},
                {VUA_REGISTRATION_SUCCESS, "User is successfully registred!"},
                {VUA_CALL_INVITE, "New call received!"},
                {VUA_CALL_ACK, "ACK received!"},
                {VUA_CALL_MESSAGE_GLOBALFAILURE, "5xx received for request!"},
                {VUA_CALL_CLOSED, "Bye Received!"},
                {VUA_MESSAGE_NEW, "New request outside call received!"},
                {VUA_MESSAGE_GLOBALFAILURE, "5xx received for request outside call!"},
                {VUA_SUBSCRIPTION_UPDATE, ""},
                {VUA_SUBSCRIPTION_NOTIFY, "NOTIFY request for subscription!"},
                {VUA_IN_SUBSCRIPTION_RELEASED, "Incoming Subscription has terminate!"},
                {VUA_NOTIFICATION_GLOBALFAILURE, ""}};
    for (const Row &row : rows) {
        vua_event_t *e = nullptr;
        ASSERT_EQ(vua_event_init(&e, row.type), 0);
        EXPECT_STREQ(e->textinfo, row.text) << row.type;
        vua_event_free(e);
    }
}

// Events carry copies: one queued behind a transaction that is freed (as
// the ACK is right after its report) still reads whole, in order.
TEST_F(VuaCore, QueuedEventsOutliveTheirTransaction)
{
    vsip_transaction_t *tr = Transaction();
    vua_call_t *c = Call();
    // Needed before the events are made: the call gets its id 1 here, and the events carry it as a
    // plain number in cid.
    vua_update();
    for (int type : {VUA_CALL_ACK, VUA_CALL_MESSAGE_NEW, VUA_CALL_CLOSED})
        ASSERT_EQ(vua_event_add(vua_event_init_for_call(type, c, nullptr, tr)), 0);
    // Freed while all three events are still queued, so a request that merely pointed into the
    // transaction would now be dead.
    vsip_transaction_free(tr);
    for (int type : {VUA_CALL_ACK, VUA_CALL_MESSAGE_NEW, VUA_CALL_CLOSED}) {
        // With both times zero the wait does not block: it hands out the oldest event, or null
        // once the queue is empty, as checked after the loop. The event then belongs to the
        // caller.
        vua_event_t *e = vua_event_wait(0, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->type, type);
        EXPECT_EQ(e->cid, 1);
        ASSERT_NE(e->request, nullptr);
        EXPECT_STREQ(e->request->call_id.number, "c77");
        EXPECT_STREQ(e->request->sip_method, "OPTIONS");
        vua_event_free(e);
    }
    EXPECT_EQ(vua_event_wait(0, 0), nullptr);
}

TEST_F(VuaCore, FullQueueLosesTheEvent)
{
    // Events may be made without a transaction, which is enough to fill every place in the queue.
    // vua_release must free these, as the block count in TearDown shows.
    for (int i = 0; i < VSIP_FIFO_MAX; ++i)
        ASSERT_EQ(vua_event_add(vua_event_init_for_message(VUA_MESSAGE_NEW, nullptr)), 0) << i;
    vua_event_t *extra = vua_event_init_for_message(VUA_MESSAGE_ANSWERED, nullptr);
    EXPECT_EQ(vua_event_add(extra), -1);
    // A refused event is not taken over by the queue, so the caller still has to free it.
    vua_event_free(extra);
}

TEST_F(VuaCore, CredentialsRefuseWhatDoesNotFitAndAreChosenInThreeSteps)
{
    // Lengths on both sides of each limit: 63 characters fit for the password and 95 for the user
    // id. One more is refused outright and not cut, since a shortened password would only give
    // wrong digests.
    const std::string p63(63, 'p'), p64(64, 'p'), id95(95, 'i'), id96(96, 'i');
    jauthinfo_t *a = nullptr;
    EXPECT_EQ(vua_add_authentication_info("u", "u", p64.c_str(), nullptr, nullptr, &a), -1);
    EXPECT_EQ(vua_add_authentication_info("u", id96.c_str(), "pw", nullptr, nullptr, &a), -1);
    // With neither a password nor a ready-made HA1 there is nothing to compute an answer from. The
    // `realm` record below has only the HA1 and is accepted.
    EXPECT_EQ(vua_add_authentication_info("u", "u", nullptr, nullptr, nullptr, &a), -1);
    EXPECT_EQ(vua_add_authentication_info("", "u", "pw", nullptr, nullptr, &a), -1);
    ASSERT_EQ(vua_add_authentication_info("u1", id95.c_str(), p63.c_str(), nullptr, nullptr, &a), 0);
    EXPECT_EQ(std::string(a->passwd), p63) << "a 63-character password is kept whole";
    EXPECT_EQ(std::string(a->userid), id95);

    // `a` and `any` both carry no realm and so fit any challenge. `a` was added first and is
    // therefore last in the list, which is what the fourth row depends on.
    jauthinfo_t *any = nullptr, *realm = nullptr, *named = nullptr;
    ASSERT_EQ(vua_add_authentication_info("x", "x", "pw", nullptr, nullptr, &any), 0);
    ASSERT_EQ(vua_add_authentication_info("y", "y", nullptr, "0123abcd", "sip.example", &realm), 0);
    ASSERT_EQ(vua_add_authentication_info("u2", "u2", "pw", nullptr, "other", &named), 0);
    struct Row {
        const char *user, *realm;
        jauthinfo_t *want;
    } rows[] = {
        {"u2", "nothing alike", named},       // step 1: the user name, realm not compared
        {"nobody", "sip.example", realm},     // step 3: the realm
        {"nobody", "\"sip.example\"", realm}, // the realm as received, quoted
        {"nobody", "elsewhere", a},           // else the last (oldest) record for any realm
    };
    for (const Row &row : rows)
        EXPECT_EQ(vua_find_authentication_info(row.user, row.realm), row.want)
            << row.user << " " << row.realm;
    EXPECT_STREQ(realm->ha1, "0123abcd");

    // Step 2: the forwarded-caller lookup comes before the realm walk.
    static jauthinfo_t *pstn;
    // The same arguments gave `realm` in the second row above. Getting `any` now shows that the
    // caller lookup is asked before realms are compared.
    pstn = any;
    gSipProDouble.FindPstnCaller = [](const char *) { return pstn; };
    EXPECT_EQ(vua_find_authentication_info("nobody", "sip.example"), any);
}

TEST_F(VuaCore, SendtoRefusesBadAccountsAndDefaultsToTheServer)
{
    char data[] = "OPTIONS";
    // Address 1 and port 2 are both given, so only the account id can be the reason for refusal. 8
    // and -1 lie just outside the range 0 to 7.
    EXPECT_EQ(_vua_sendto(data, 7, 1, 2, 0, 8), -1);
    EXPECT_EQ(_vua_sendto(data, 7, 1, 2, 0, -1), -1);
    EXPECT_TRUE(gSent.empty());

    AccountInfo[1].wSSIPAddr = 0xC000020A; // 192.0.2.10
    AccountInfo[1].LocalSipPort = 5062;
    struct Row {
        uint32_t ip;
        uint16_t port, serverPort;
        uint32_t wantIp;
        uint16_t wantPort;
    } rows[] = {
        {0xC000020B, 5070, 0, 0xC000020B, 5070}, // both given
        {0xC000020B, 0, 0, 0xC000020A, 5060},    // port missing: the server, 5060 for 0
        {0, 5070, 5080, 0xC000020A, 5080},       // address missing: the server's send port
    };
    for (const Row &row : rows) {
        gSent.clear();
        AccountInfo[1].SSSipPort_Send = row.serverPort;
        // The hook's 0 is turned into the number of bytes sent, here 7. A failing hook gives -1
        // instead, as the last check shows.
        EXPECT_EQ(_vua_sendto(data, 7, row.ip, row.port, 0, 1), 7);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].dstIp, row.wantIp);
        EXPECT_EQ(gSent[0].dstPort, row.wantPort);
        EXPECT_EQ(gSent[0].srcPort, 5062);
        EXPECT_EQ(gSent[0].data, "OPTIONS");
    }
    gSendResult = -1;
    EXPECT_EQ(_vua_sendto(data, 7, 0, 0, 0, 1), -1);
}

TEST_F(VuaCore, KeepAliveIsFourBytesToTheServer)
{
    AccountInfo[0].wSSIPAddr = 0xC000020A;
    // Account 8 is out of range, so nothing may go out; the check has to come before the valid
    // send fills the record.
    _vua_send_keep_alive(8);
    EXPECT_TRUE(gSent.empty());
    _vua_send_keep_alive(0);
    ASSERT_EQ(gSent.size(), 1u);
    // Comparing as std::string checks the length too, so a fifth byte such as a closing null would
    // fail. The account's send port is still 0 from SetUp, which is why 5060 is expected.
    EXPECT_EQ(gSent[0].data, std::string("\r\n\r\n"));
    EXPECT_EQ(gSent[0].dstIp, 0xC000020Au);
    EXPECT_EQ(gSent[0].dstPort, 5060);
}

TEST_F(VuaCore, AddressAndProtocolHelpers)
{
    struct Row {
        const char *host;
        uint32_t want;
    } rows[] = {{"192.0.2.10", 0xC000020A}, {"0.0.0.0", 0}, {"255.255.255.255", 0},
                {"sip.example", 0},         {"192.0.2", 0}, {nullptr, 0}};
    for (const Row &row : rows)
        EXPECT_EQ(vua_judge_addrinfo(row.host), row.want) << (row.host ? row.host : "null");

    vsip_event_t *e = vsip_parse(kOptions, sizeof kOptions - 1);
    ASSERT_TRUE(e && e->sip);
    EXPECT_STREQ(_vua_transport_protocol(e->sip), "UDP");
    // 17 is the IP protocol number of UDP.
    EXPECT_EQ(_vua_find_protocol(e->sip), 17);
    vsip_event_free(e);

    // The format pads the 1 to 200 digits, and "x-" adds two characters, so the result must be 202
    // long with nothing cut. The string comes from the stack's pool and is returned there.
    char *s = strdup_printf("%s-%0200d", "x", 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::strlen(s), 202u);
    vsip_free(s);
}

TEST_F(VuaCore, SubscriptionPeriodFromExpires)
{
    // Without the header the period is 3600. Values above 3888000 seconds, which is 45 days, are
    // held to that, and a negative one ends there as well. 4294967296 is 2 to the 32nd and would
    // read as 0 if it were cut to 32 bits. Text that is not a number gives 0, and the call still
    // returns 0 for success.
    struct Row {
        const char *expires; // null: no header
        uint32_t want;
    } rows[] = {{nullptr, 3600},         {"300", 300},         {"-5", 3888000},
                {"4294967296", 3888000}, {"5000000", 3888000}, {"soon", 0}};
    for (const Row &row : rows) {
        vsip_event_t *e = vsip_parse(kOptions, sizeof kOptions - 1);
        ASSERT_TRUE(e && e->sip);
        if (row.expires)
            vsip_message_set_header(e->sip, "Expires", row.expires);
        vua_subscribe_t sub{};
        EXPECT_EQ(_vua_subscribe_set_refresh_interval(&sub, e->sip), 0);
        EXPECT_EQ(sub.s_reg_period, row.want) << (row.expires ? row.expires : "none");
        vsip_event_free(e);
    }
}

TEST_F(VuaCore, UserAgentTextIsCut)
{
    EXPECT_LE(std::strlen(vua.user_agent), 31u);
    // rfind with start position 0 can match only at the very beginning, so this checks the prefix.
    EXPECT_EQ(std::string(vua.user_agent).rfind(std::string(CompanyStr) + " ", 0), 0u);
    // 40 characters go in and the first 31 stay; here a text that is too long is cut, unlike a
    // password, which is refused.
    vua_set_user_agent(std::string(40, 'a').c_str());
    EXPECT_EQ(std::string(vua.user_agent), std::string(31, 'a'));
}

} // namespace
