// Every message the user-agent core's builders make, put into a capture
// with text2pcap and decoded by tshark: no malformed packet and no expert
// field of error level.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_build.h"
#include "SIP/vua_digest.h"
#include "support/temp_dev_root.h"

namespace
{

// The serialised buffer belongs to the caller, so it is copied and then released; the message
// itself is left alone. A null message or a failed conversion gives an empty string, which the
// dump loop later rejects.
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

vsip_message_t *parse(const std::string &s)
{
    vsip_event_t *e = vsip_parse(s.data(), s.size());
    vsip_message_t *m = e ? e->sip : nullptr;
    if (e) {
        // Detaching the message first lets the event be freed without taking the message along.
        // The caller then owns the result and must free it; input that does not parse gives null.
        e->sip = nullptr;
        vsip_event_free(e);
    }
    return m;
}

// Unlike a merged capture, this returns standard output only, so each command string decides where
// its errors go.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}

// The method goes into both the request line and CSeq, which must agree. Each header in extra must
// bring its own CRLF, because Content-Length follows directly.
std::string incoming(const std::string &method, const std::string &extra = "")
{
    return method +
           " sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKx1\r\n"
           "From: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: in1@192.0.2.10\r\n"
           "CSeq: 5 " +
           method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

TEST(SipuaTshark, BuiltMessagesDecodeClean)
{
    if (run("command -v tshark >/dev/null && command -v text2pcap >/dev/null && echo yes").find("yes") ==
        std::string::npos)
        GTEST_SKIP() << "tshark and text2pcap are not installed";
    TempDevRoot root("stk");
    // The profile and the configuration are process-wide, so the profile is put back once the
    // messages are built.
    BuildProfile p = BuildProfileOfThisBuild();
    p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
    p.isPhone = 1;
    p.aidNums = 4;
    BuildProfileSetForTest(p);
    SetDefaultCfg(&CfgBuffer);
    const std::pair<uint16_t, const char *> keys[] = {
        {8, "1"}, {9, "192"}, {10, "0"}, {11, "2"}, {12, "20"}, {271, "1"}, {47, "192.0.2.10"}, {35, "100"}};
    for (auto [k, v] : keys)
        ASSERT_EQ(WebsSetCfgValue(k, v, 0, 0), 0);
    SaveCfg2Flash(0);
    SipProResetForTest();
    ASSERT_EQ(vua_init(), 0);

    std::vector<std::string> msgs;
    const char *from = "<sip:100@192.0.2.10>", *to = "<sip:200@192.0.2.10>";
    for (const char *method : {"INVITE", "OPTIONS", "MESSAGE", "INFO", "REFER"}) {
        vsip_message_t *m = nullptr;
        ASSERT_EQ(generating_request_out_of_dialog(&m, method, to, "UDP", from, "<sip:192.0.2.11;lr>", 0), 0);
        msgs.push_back(text(m));
        vsip_message_t *c = nullptr;
        // CANCEL is derived from the INVITE, so it has to be built while that message still
        // exists.
        if (std::string(method) == "INVITE" && generating_cancel(&c, m) == 0)
            msgs.push_back(text(c));
        vsip_message_free(c);
        vsip_message_free(m);
    }
    // The mode is a global set before each build, giving one SUBSCRIBE per listed value.
    for (int mode : {1, 2, 3, 5, 6, 7}) {
        CurSubMode = mode;
        vsip_message_t *m = nullptr;
        ASSERT_EQ(generating_request_out_of_dialog(&m, "SUBSCRIBE", to, "UDP", from, nullptr, 0), 0);
        msgs.push_back(text(m));
        vsip_message_free(m);
    }
    {
        vsip_message_t *m = nullptr;
        ASSERT_EQ(generating_register(&m, "UDP", from, "sip:192.0.2.10", nullptr, 3600, 0), 0);
        // The credentials are registered first, then the hand-written 401 challenge is applied to
        // the REGISTER, so the captured message is the one after authentication was added.
        vua_add_authentication_info("100", "100", "secret", nullptr, nullptr, nullptr);
        vsip_message_t *ch =
            parse("SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\n"
                  "From: <sip:100@192.0.2.10>;tag=a\r\nTo: <sip:100@192.0.2.10>;tag=b\r\n"
                  "Call-ID: r@x\r\nCSeq: 1 REGISTER\r\nWWW-Authenticate: Digest realm=\"r\", "
                  "nonce=\"n\", opaque=\"o\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n");
        ASSERT_EQ(vua_add_authentication_information(m, ch), 0);
        msgs.push_back(text(m));
        vsip_message_free(ch);
        vsip_message_free(m);
    }
    // Each request is parsed and answered with the given status. With the CANCEL included, the
    // capture holds 6 + 6 + 1 + 8 = 21 messages.
    struct Answer {
        int status;
        std::string request;
    } answers[] = {{100, incoming("INVITE")},
                   {180, incoming("INVITE")},
                   {486, incoming("INVITE")},
                   {200, incoming("INVITE", "Session-Expires: 1800;refresher=uac\r\n")},
                   {481, incoming("NOTIFY")},
                   {202, incoming("SUBSCRIBE", "Event: dialog\r\nExpires: 300\r\n")},
                   {200, incoming("NOTIFY", "Event: line-seize\r\n")},
                   {405, incoming("PUBLISH")}};
    for (const Answer &a : answers) {
        vsip_message_t *req = parse(a.request);
        vsip_message_t *m = nullptr;
        ASSERT_EQ(_vua_build_response_default(&m, nullptr, a.status, req), 0);
        msgs.push_back(text(m));
        vsip_message_free(m);
        vsip_message_free(req);
    }
    // The list holds copies of the text, so the core can be released before the dump is written.
    vua_release();
    BuildProfileResetForTest();

    // One hex dump with every message as its own packet.
    const std::string dump = root.str() + "/msgs.txt", pcap = root.str() + "/msgs.pcap";
    FILE *f = std::fopen(dump.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (const std::string &m : msgs) {
        ASSERT_FALSE(m.empty());
        for (size_t i = 0; i < m.size(); ++i) {
            // text2pcap begins a new packet when the offset returns to zero. A message of 40 bytes
            // gives lines at 000000, 000010 and 000020, the last with 8 bytes.
            if (i % 16 == 0)
                std::fprintf(f, "%s%06zx", i ? "\n" : "", i);
            // Without the cast, a byte such as e9 could be sign-extended and print as ffffffe9.
            std::fprintf(f, " %02x", static_cast<unsigned char>(m[i]));
        }
        std::fprintf(f, "\n\n");
    }
    // Closing flushes the dump, which must be complete before text2pcap opens it.
    std::fclose(f);
    // The bytes are bare SIP text, so text2pcap adds IPv4 and UDP headers; port 5060 on both sides
    // lets tshark pick its SIP decoder.
    ASSERT_EQ(std::system(("text2pcap -q -4 192.0.2.20,192.0.2.10 -u 5060,5060 " + dump + " " + pcap +
                           " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string out = run("timeout 60 tshark -n -r " + pcap + " -V -o sip.display_raw_text:FALSE 2>&1");
    EXPECT_NE(out.find("Session Initiation Protocol"), std::string::npos) << out.substr(0, 2000);
    const std::string frames = run("timeout 60 tshark -n -r " + pcap + " -Y sip 2>/dev/null | wc -l");
    // One line is printed per packet decoded as SIP, so a message tshark does not recognise lowers
    // the count. std::stoul ignores the newline from wc but throws if there is no number.
    EXPECT_EQ(std::stoul(frames), msgs.size());
    // On failure the output around the hit is shown. A hit at 5000 prints 4000 characters from
    // 2000; one at 1200 prints from 0, since subtracting 3000 would wrap around.
    for (const char *bad : {"Malformed", "Expert Info (Error", "[Severity level: Error]"})
        EXPECT_EQ(out.find(bad), std::string::npos)
            << bad << "\n"
            << out.substr(out.find(bad) > 3000 ? out.find(bad) - 3000 : 0, 4000);
}

} // namespace
