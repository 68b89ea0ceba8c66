// The builders' texts for an account at 192.0.2.20:5060 (phone profile).
#include "support/sip_pro_double.h"
#include "support/sip_tu_double.h"
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <memory>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Cfg/cfg_account.h"
#include "Global/build_profile.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "host/paths.h"
#include "support/temp_dev_root.h"

namespace
{

// Prints a message into a string. The stack hands back a buffer of its own with a length, so the
// text is copied by that length and the buffer released with vsip_free. A null message or a failed
// print gives an empty string, which callers read as failure.
std::string text(vsip_message_t *m)
{
    char *t = nullptr;
    size_t n = 0;
    if (!m || vsip_message_to_str(m, &t, &n) != 0)
        return {};
    std::string s(t, n);
    vsip_free(t);
    return s;
}

// Parses a text and keeps just the message. The pointer is taken out of the event before the event
// is freed, otherwise the message would go with it. The caller owns the result and frees it with
// vsip_message_free; a text that does not parse gives null.
vsip_message_t *parse(const std::string &s)
{
    vsip_event_t *e = vsip_parse(s.data(), s.size());
    vsip_message_t *m = e ? e->sip : nullptr;
    if (e) {
        e->sip = nullptr;
        vsip_event_free(e);
    }
    return m;
}

// Looks for a whole header line. Since a line break is required on both sides, a longer value does
// not match its own beginning, and the start line is out of reach because nothing precedes it.
bool has(const std::string &msg, const std::string &line)
{
    return msg.find("\r\n" + line + "\r\n") != std::string::npos;
}

// Gives the value of the first header of that name, spelled exactly so. The 4 covers the leading
// line break and the ": " after the name: for "Allow" the value starts 9 characters after the
// match. An absent header and an empty one both give "".
std::string header(const std::string &msg, const std::string &name)
{
    const size_t at = msg.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t from = at + name.size() + 4;
    return msg.substr(from, msg.find("\r\n", from) - from);
}

// Whole line with the name included, for use with has(), so a method added, dropped or moved in
// the builders' list fails the tests.
const char kAllow[] =
    "Allow: INVITE, ACK, UPDATE, INFO, CANCEL, BYE, OPTIONS, REFER, SUBSCRIBE, NOTIFY, MESSAGE, PRACK";

// Brings the stack up on a fixed account so that the texts are predictable. Request() and
// Response() wrap the builders, print the result and free the message, so the tests that use them
// work on plain strings.
class Builders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        root_ = std::make_unique<TempDevRoot>("sipb");
        // Starts from the build's own profile and changes three fields, which makes the tests
        // independent of the device the build is for.
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
        SetDefaultCfg(&CfgBuffer);
        const std::pair<uint16_t, const char *> keys[] = {
            {8, "1"},    {9, "192"}, {10, "0"},  {11, "2"},          {12, "20"},  {13, "255"}, {14, "255"},
            {15, "255"}, {16, "0"},  {271, "1"}, {47, "192.0.2.10"}, {35, "100"}, {40, "5060"}};
        // A key that is refused ends SetUp here. GoogleTest then skips the test body but still
        // runs TearDown.
        for (auto [k, v] : keys)
            ASSERT_EQ(WebsSetCfgValue(k, v, 0, 0), 0) << k;
        SaveCfg2Flash(0);
        SipProResetForTest();
        // Both hook tables are set again before vua_init, so that replacements left by another
        // test in the same process do not reach the builders.
        gSipTuDouble = SipTuReal();
        gSipProDouble = SipProReal();
        ASSERT_EQ(vua_init(), 0);
        // A global that picks the Accept header of a SUBSCRIBE. RegisterAndSubscribe leaves it at
        // 5, so it has to go back to 0 for the next test.
        CurSubMode = 0;
    }
    void TearDown() override
    {
        // Undoes SetUp from the stack downwards; the temporary root goes last, when the steps that
        // were set up on top of it are finished.
        vua_release();
        CfgStoreResetForTest(); // the account view the saved keys made
        BuildProfileResetForTest();
        root_.reset();
    }
    // Builds a request from account 100 and returns its text. A failed build gives "", which
    // EmptyAccountAddressFailsEveryRequestButCancel compares against. Without a proxy argument the
    // request goes straight to the callee.
    std::string Request(const char *method, const char *to, const char *proxy = nullptr)
    {
        vsip_message_t *m = nullptr;
        if (generating_request_out_of_dialog(&m, method, to, "UDP", "<sip:100@192.0.2.10>", proxy, 0) != 0)
            return {};
        std::string s = text(m);
        vsip_message_free(m);
        return s;
    }
    std::string Response(int status, const std::string &request, vsip_dialog_t *dialog = nullptr)
    {
        vsip_message_t *req = parse(request);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a string.
        EXPECT_NE(req, nullptr);
        vsip_message_t *m = nullptr;
        std::string s;
        if (_vua_build_response_default(&m, dialog, status, req) == 0)
            s = text(m);
        vsip_message_free(m);
        vsip_message_free(req);
        return s;
    }
    std::unique_ptr<TempDevRoot> root_;
};

// A request from 200 to the account, with no tag in To as for a new dialog. The extra text goes in
// just before Content-Length, so it must consist of complete header lines, each with its own line
// break at the end.
std::string incoming(const std::string &method, const std::string &extra = "")
{
    return method +
           " sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKx1\r\n"
           "From: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: in1@192.0.2.10\r\n"
           "CSeq: 5 " +
           method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

TEST_F(Builders, RequestsOutsideADialog)
{
    const std::string inv = Request("INVITE", "<sip:200@192.0.2.10>");
    ASSERT_FALSE(inv.empty());
    EXPECT_TRUE(
        std::regex_search(inv, std::regex("\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK[0-9]+\r\n")))
        << inv;
    EXPECT_TRUE(has(inv, "CSeq: 20 INVITE"));
    EXPECT_TRUE(has(inv, "Max-Forwards: 70"));
    EXPECT_TRUE(has(inv, kAllow)) << inv;
    // The tag is fifteen lowercase hex digits and does not start with 0. The Call-ID has the same
    // form, followed by the device's own address.
    EXPECT_TRUE(
        std::regex_search(inv, std::regex("\r\nFrom: <sip:100@192.0.2.10>;tag=[1-9a-f][0-9a-f]{14}\r\n")));
    EXPECT_TRUE(std::regex_search(inv, std::regex("\r\nCall-ID: [1-9a-f][0-9a-f]{14}@192.0.2.20\r\n")));
    // rfind with position 0 tests for a beginning; has() cannot see the start line.
    EXPECT_EQ(inv.rfind("INVITE sip:200@192.0.2.10 SIP/2.0\r\n", 0), 0u);
    EXPECT_EQ(header(inv, "User-Agent"), std::string(vua.user_agent));

    const std::string opt = Request("OPTIONS", "<sip:200@192.0.2.10>");
    // OPTIONS names the body type it accepts and leaves out the Allow line that INVITE carries.
    EXPECT_TRUE(has(opt, "Accept: application/sdp"));
    EXPECT_EQ(header(opt, "Allow"), "");

    // A proxy with "lr" keeps the callee as Request-URI; without, the proxy is.
    const std::string lr = Request("INVITE", "<sip:200@192.0.2.10>", "<sip:192.0.2.11;lr>");
    EXPECT_EQ(lr.rfind("INVITE sip:200@192.0.2.10 SIP/2.0", 0), 0u) << lr;
    EXPECT_TRUE(has(lr, "Route: <sip:192.0.2.11;lr>")) << lr;
    // With a proxy that lacks "lr" the two addresses change places: the proxy becomes the
    // Request-URI and the callee travels in Route, or the final destination would be lost.
    const std::string strict = Request("INVITE", "<sip:200@192.0.2.10>", "<sip:192.0.2.11>");
    EXPECT_EQ(strict.rfind("INVITE sip:192.0.2.11 SIP/2.0", 0), 0u) << strict;
    EXPECT_TRUE(has(strict, "Route: <sip:200@192.0.2.10>")) << strict;
}

TEST_F(Builders, RegisterAndSubscribe)
{
    vsip_message_t *m = nullptr;
    ASSERT_EQ(generating_register(&m, "UDP", "<sip:100@192.0.2.10>", "sip:192.0.2.10", nullptr, 3600, 0), 0);
    const std::string reg = text(m);
    vsip_message_free(m);
    EXPECT_TRUE(has(reg, "CSeq: 1 REGISTER"));
    EXPECT_TRUE(has(reg, "Supported: path"));
    EXPECT_TRUE(has(reg, "Expires: 3600"));
    // No argument holds this address: the builder makes the Contact from the account's user,
    // address and port.
    EXPECT_TRUE(has(reg, "Contact: <sip:100@192.0.2.20:5060>")) << reg;
    EXPECT_TRUE(has(reg, kAllow));

    struct Row {
        int mode;
        const char *accept; // "" none
    } rows[] = {{6, "application/simple-message-summary"}, {1, "application/dialog-info+xml"},
                {3, "application/dialog-info+xml"},        {2, "application/pidf+xml"},
                {7, "application/x-as-feature-event+xml"}, {5, ""}};
    // The mode affects Accept alone. Modes 1 and 3 share a type, mode 5 sends no Accept at all,
    // and Supported and Allow stay the same in every row.
    for (const Row &row : rows) {
        CurSubMode = row.mode;
        const std::string sub = Request("SUBSCRIBE", "<sip:200@192.0.2.10>");
        EXPECT_EQ(header(sub, "Accept"), row.accept) << row.mode;
        EXPECT_TRUE(has(sub, "Supported: eventlist, path")) << row.mode;
        EXPECT_TRUE(has(sub, kAllow)) << row.mode;
    }
}

TEST_F(Builders, CancelCopiesTheRequest)
{
    vsip_message_t *inv = nullptr;
    // The proxy is there to put a Route into the INVITE. Without it both Route values would be ""
    // and the comparison below would prove nothing.
    ASSERT_EQ(generating_request_out_of_dialog(&inv, "INVITE", "<sip:200@192.0.2.10>", "UDP",
                                               "<sip:100@192.0.2.10>", "<sip:192.0.2.11;lr>", 0),
              0);
    vsip_message_t *c = nullptr;
    ASSERT_EQ(generating_cancel(&c, inv), 0);
    const std::string i = text(inv), t = text(c);
    // A server finds the INVITE to cancel by the Via branch, so Via has to be copied as it is and
    // not generated anew.
    for (const char *h : {"To", "From", "Call-ID", "Via", "Route"})
        EXPECT_EQ(header(t, h), header(i, h)) << h;
    // The number is that of the INVITE, 20; only the method changes.
    EXPECT_TRUE(has(t, "CSeq: 20 CANCEL"));
    EXPECT_EQ(t.rfind("CANCEL sip:200@192.0.2.10 SIP/2.0", 0), 0u);
    vsip_message_free(inv);
    vsip_message_free(c);
}

TEST_F(Builders, EmptyAccountAddressFailsEveryRequestButCancel)
{
    // The VPN on without a tunnel address: no address text.
    CfgBuffer.VPNActive = 1;
    char ip[64] = "";
    uint16_t port = 0;
    CfgGetSipIPPort(0, ip, &port);
    // Makes sure that the address really is empty, so that the failures below have this cause.
    ASSERT_STREQ(ip, "");
    EXPECT_EQ(Request("INVITE", "<sip:200@192.0.2.10>"), "");
    EXPECT_EQ(Request("OPTIONS", "<sip:200@192.0.2.10>"), "");
    vsip_message_t *m = nullptr;
    EXPECT_EQ(generating_register(&m, "UDP", "<sip:100@192.0.2.10>", "sip:192.0.2.10", nullptr, 3600, 0), -1);
    // A failed build must leave the pointer null: m is used again for the CANCEL without being
    // freed in between.
    EXPECT_EQ(m, nullptr);
    // A CANCEL copies what it cancels.
    vsip_message_t *inv = parse(incoming("INVITE"));
    ASSERT_EQ(generating_cancel(&m, inv), 0);
    vsip_message_free(m);
    vsip_message_free(inv);
    CfgBuffer.VPNActive = 0;
}

TEST_F(Builders, ResponseTable)
{
    // "lines" are whole header lines that must be there, "absent" are bare header names that must
    // not. The 100 row expects a To without a tag. A SUBSCRIBE without Event is answered as
    // "presence", while a given Event and Expires come back unchanged. A row with both lists empty
    // checks just that a response is built.
    struct Row {
        int status;
        std::string request;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    } rows[] = {
        {100, incoming("INVITE"), {"To: <sip:100@192.0.2.20>", kAllow}, {}},
        {481, incoming("NOTIFY"), {}, {}},
        {202,
         incoming("SUBSCRIBE", "Event: dialog\r\nExpires: 300\r\n"),
         {"Event: dialog", "Expires: 300"},
         {}},
        {200, incoming("SUBSCRIBE"), {"Event: presence"}, {}},
        {200,
         incoming("NOTIFY", "Event: line-seize\r\n"),
         {"Event: line-seize", "Call-Info: <sip:192.0.2.10>;appearance-index=1"},
         {}},
        {200,
         incoming("INVITE", "Session-Expires: 1800;refresher=uac\r\n"),
         {"Session-Expires: 1800; refresher=uac", "Min-SE: 900", "Require: timer",
          "Supported: replaces, timer"},
         {}},
        {200, incoming("INVITE"), {}, {"Session-Expires"}},
    };
    for (const Row &row : rows) {
        const std::string r = Response(row.status, row.request);
        // Has to stop the test, since an empty text would pass the check for absent headers.
        ASSERT_FALSE(r.empty()) << row.status;
        for (const std::string &l : row.lines)
            EXPECT_TRUE(has(r, l)) << row.status << " lacks " << l << "\n" << r;
        for (const std::string &h : row.absent)
            EXPECT_EQ(header(r, h), "") << row.status;
    }
    // The reason phrases stand in the start line: two of them depend on more than the standard
    // wording, and a status without an entry, such as 299, gets "Unknown code".
    EXPECT_EQ(Response(481, incoming("NOTIFY")).rfind("SIP/2.0 481 Subscription Does Not Exist\r\n", 0), 0u);
    EXPECT_EQ(Response(202, incoming("SUBSCRIBE")).rfind("SIP/2.0 202 Accepted subscription\r\n", 0), 0u);
    EXPECT_EQ(Response(299, incoming("INFO")).rfind("SIP/2.0 299 Unknown code\r\n", 0), 0u);
    // Unlike the 100 above, a 486 adds a tag of the device's own to To.
    EXPECT_TRUE(std::regex_search(Response(486, incoming("INVITE")),
                                  std::regex("\r\nTo: <sip:100@192.0.2.20>;tag=[1-9a-f][0-9a-f]{14}\r\n")));
}

TEST_F(Builders, InsideADialog)
{
    // A dialog from a 200 whose route set (the Record-Routes reversed)
    // starts with an entry without "lr".
    vsip_message_t *ok =
        parse("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK5\r\n"
              "Record-Route: <sip:192.0.2.11;lr>\r\nRecord-Route: <sip:192.0.2.12>\r\n"
              "From: <sip:100@192.0.2.10>;tag=a1\r\nTo: <sip:200@192.0.2.10>;tag=b1\r\n"
              "Call-ID: d1@192.0.2.20\r\nCSeq: 20 INVITE\r\nContact: <sip:200@192.0.2.30>\r\n"
              "Content-Length: 0\r\n\r\n");
    ASSERT_NE(ok, nullptr);
    vsip_dialog_t *d = nullptr;
    ASSERT_EQ(vsip_dialog_init_as_uac(&d, ok), 0);
    d->aid = 0;
    vsip_message_t *bye = nullptr;
    ASSERT_EQ(generating_bye(&bye, d, "UDP"), 0);
    const std::string b = text(bye);
    vsip_message_t *ack = nullptr;
    // Built after the BYE on purpose. The BYE raised the dialog's number from 20 to 21 and the ACK
    // takes the number as it stands; built first, it would carry 20.
    ASSERT_EQ(_vua_build_request_within_dialog(&ack, "ACK", d, "UDP"), 0);
    const std::string a = text(ack);
    // The first route lacks "lr", so it becomes the Request-URI and leaves the Route list. The
    // remaining route follows, and the remote target is added at the end.
    EXPECT_EQ(b.rfind("BYE sip:192.0.2.12 SIP/2.0", 0), 0u) << b;
    EXPECT_EQ(b.find("Route: <sip:192.0.2.12>"), std::string::npos) << b;
    const size_t r1 = b.find("Route: <sip:192.0.2.11;lr>"), r2 = b.find("Route: <sip:200@192.0.2.30>");
    EXPECT_NE(r1, std::string::npos) << b;
    EXPECT_NE(r2, std::string::npos) << b;
    EXPECT_LT(r1, r2) << "the remote target goes last";
    EXPECT_TRUE(has(b, "CSeq: 21 BYE")) << b;
    EXPECT_TRUE(has(a, "CSeq: 21 ACK")) << "an ACK keeps the current number";
    vsip_message_free(bye);
    vsip_message_free(ack);
    vsip_dialog_free(d);
    vsip_message_free(ok);
}

TEST_F(Builders, SessionExpiresValues)
{
    // A refresher of 1 stands for uac, 2 for uas in either case of letters, and 0 for none named,
    // which includes a "refresher" without a value. Missing seconds or a number of sixteen digits
    // give -1.
    struct Row {
        const char *text;
        int result;
        uint16_t secs, refresher;
    } rows[] = {
        {";x", -1, 0, 0},   {"1800;refresher=uas", 0, 1800, 2},           {"90;refresher=UAC", 0, 90, 1},
        {"600", 0, 600, 0}, {"1234567890123456;refresher=uac", -1, 0, 0}, {"300;refresher", 0, 300, 0}};
    for (const Row &row : rows) {
        uint16_t s = 0, r = 0;
        EXPECT_EQ(ParseSE(row.text, &s, &r), row.result) << row.text;
        // The outputs are compared on success alone; the zeros in the failing rows are fillers.
        if (row.result == 0) {
            EXPECT_EQ(s, row.secs) << row.text;
            EXPECT_EQ(r, row.refresher) << row.text;
        }
    }
    uint16_t m = 0;
    // Blanks before the number are skipped.
    EXPECT_EQ(ParseMinSE("  90", &m), 0);
    EXPECT_EQ(m, 90);
}

// What call control is told of an INVITE's or an answer's session timer.
TEST_F(Builders, SessionTimerOfAMessage)
{
    // 7 marks a field that was not written: the last two keep it in every row, and without a
    // usable Session-Expires the whole structure does, even if Min-SE is present. FreshTime is
    // half of ExpireTime, so 1800 gives 900. A Session-Expires of 0 becomes 180 and 90. Header
    // names match in lower case too.
    struct Row {
        const char *headers;
        bool set;
        SESSION_INFO want; // NeedFresh, ExpireTime, FreshTime, MinSE
    } rows[] = {
        {"Session-Expires: 1800;refresher=uas\r\n", true, {2, 1800, 900, 900, 7, 7}},
        {"Session-Expires: 0;refresher=uac\r\nMin-SE: 120\r\n", true, {1, 180, 90, 120, 7, 7}},
        {"session-expires: 600\r\nmin-se: 90\r\n", true, {0, 600, 300, 90, 7, 7}},
        {"Min-SE: 120\r\n", false, {7, 7, 7, 7, 7, 7}},
        {"Session-Expires: ;x\r\n", false, {7, 7, 7, 7, 7, 7}},
    };
    for (const Row &row : rows) {
        vsip_message_t *m = parse(std::string("OPTIONS sip:h SIP/2.0\r\n") + row.headers + "\r\n");
        ASSERT_NE(m, nullptr) << row.headers;
        SESSION_INFO got{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(ReadSessionTimer(m, &got), row.set) << row.headers;
        EXPECT_EQ(std::memcmp(&got, &row.want, sizeof got), 0)
            << row.headers << got.NeedFresh << " " << got.ExpireTime << " " << got.FreshTime << " "
            << got.MinSE;
        vsip_message_free(m);
    }
}

} // namespace

namespace
{

// The video media has no connection line of its own and falls back on the session's 192.0.2.10.
// The first audio media is written in capitals and has its own address; the second one must not be
// picked.
const char kSdp[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
                    "m=video 5002 RTP/AVP 96\r\n"
                    "m=AUDIO 5000 RTP/AVP 0\r\nc=IN IP4 192.0.2.30\r\n"
                    "m=audio 5004 RTP/AVP 8\r\nc=IN IP4 192.0.2.31\r\n";
// No connection line at any level, so the video media has no address to fall back on.
const char kSdpNoAudio[] = "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nt=0 0\r\nm=video 5002 RTP/AVP 96\r\n";

} // namespace

TEST(SdpLookups, FirstBodyThatParsesAndItsMedia)
{
    struct Row {
        const char *name;
        std::vector<std::string> bodies;
        const char *audio_port; // null: no audio media
        const char *audio_addr;
        // Null when no SDP is found, "" when there is a video media without a connection,
        // otherwise the address expected.
        const char *video_addr;
    };
    // The NUL makes the first body look like SDP only when read past its length.
    const std::string cut = std::string(kSdp, 20) + std::string(1, '\0') + "junk";
    const Row rows[] = {
        {"no body", {}, nullptr, nullptr, nullptr},
        {"no SDP", {"hello"}, nullptr, nullptr, nullptr},
        {"text then SDP", {"hello", kSdp}, "5000", "192.0.2.30", "192.0.2.10"},
        {"cut SDP then SDP", {cut, kSdp}, "5000", "192.0.2.30", "192.0.2.10"},
        {"video only", {kSdpNoAudio}, nullptr, nullptr, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        vsip_message_t *m = parse(incoming("INVITE"));
        ASSERT_NE(m, nullptr);
        // The size is passed along, so the NUL inside the cut body is stored as part of it.
        for (const std::string &b : r.bodies)
            ASSERT_EQ(vsip_message_set_body(m, b.data(), b.size()), 0);
        sdp_message_t *sdp = vua_get_sdp_info(m);
        EXPECT_EQ(sdp != nullptr, r.audio_port != nullptr || r.video_addr != nullptr);
        // The lookups also run on the null SDP of the first two rows and have to answer null
        // there.
        sdp_media_t *audio = vua_get_audio_media(sdp);
        sdp_connection_t *ac = vua_get_audio_connection(sdp);
        sdp_connection_t *vc = vua_get_video_connection(sdp);
        if (r.audio_port) {
            ASSERT_NE(audio, nullptr);
            EXPECT_STREQ(audio->m_port, r.audio_port);
            ASSERT_NE(ac, nullptr);
            EXPECT_STREQ(ac->c_addr, r.audio_addr);
        } else {
            EXPECT_EQ(audio, nullptr);
            EXPECT_EQ(ac, nullptr);
        }
        if (r.video_addr && *r.video_addr) {
            ASSERT_NE(vua_get_video_media(sdp), nullptr);
            ASSERT_NE(vc, nullptr);
            EXPECT_STREQ(vc->c_addr, r.video_addr);
        } else {
            // A video media without any connection has none to give.
            EXPECT_EQ(vc, nullptr);
        }
        // The SDP is the caller's and is freed apart from the message it was read from.
        sdp_message_free(sdp);
        vsip_message_free(m);
    }
}
