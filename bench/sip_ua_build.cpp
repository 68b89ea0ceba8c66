// The user-agent core's builders: an INVITE with SDP, a REGISTER with
// credentials and a 200 to an INVITE, each built and printed; one digest
// header on its own.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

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

// An array rather than a pointer, so sizeof gives the length at compile time: 214 with the closing
// NUL, 213 as a message body.
const char kSdp[] = "v=0\r\no=100 1 1 IN IP4 192.0.2.20\r\ns=SIP Call\r\nc=IN IP4 192.0.2.20\r\nt=0 0\r\n"
                    "m=audio 10000 RTP/AVP 0 8 101\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n";

const char kInvite[] =
    "INVITE sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKb1\r\n"
    "From: <sip:200@192.0.2.10>;tag=f1\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: b1@192.0.2.10\r\n"
    "CSeq: 1 INVITE\r\nRecord-Route: <sip:192.0.2.11;lr>\r\nSession-Expires: 1800;refresher=uac\r\n"
    "Contact: <sip:200@192.0.2.10>\r\nContent-Length: 0\r\n\r\n";

// The register and digest benchmarks both answer this challenge. They parse it once before their
// loops, so its parsing is not timed.
const char kChallenge[] =
    "SIP/2.0 401 Unauthorized\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK1\r\n"
    "From: <sip:100@192.0.2.10>;tag=a\r\nTo: <sip:100@192.0.2.10>;tag=b\r\nCall-ID: r@x\r\n"
    "CSeq: 1 REGISTER\r\nWWW-Authenticate: Digest realm=\"sip.example\", "
    "nonce=\"5f0b2c3d4e5f60718293a4b5c6d7e8f9\", opaque=\"o\", qop=\"auth\"\r\n"
    "Content-Length: 0\r\n\r\n";

// Takes the message out of its event: clearing e->sip first keeps vsip_event_free from freeing
// what is returned. The caller owns the result and ends it with vsip_message_free. The text must
// be one that vsip_parse accepts, since the event is used unchecked.
vsip_message_t *parse(const char *s)
{
    vsip_event_t *e = vsip_parse(s, std::strlen(s));
    vsip_message_t *m = e->sip;
    e->sip = nullptr;
    vsip_event_free(e);
    return m;
}

// Sets up the phone profile, its configuration and a running core for one benchmark. The member
// root is constructed before the constructor body and destroyed after the destructor body, so the
// device root exists from before the configuration is saved until after the core is released.
struct Account {
    TempDevRoot root{"sub"};
    Account()
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
        // Defaults go in before the single keys, which would otherwise be overwritten by them.
        SetDefaultCfg(&CfgBuffer);
        const std::pair<uint16_t, const char *> keys[] = {{8, "1"},           {9, "192"}, {10, "0"},
                                                          {11, "2"},          {12, "20"}, {271, "1"},
                                                          {47, "192.0.2.10"}, {35, "100"}};
        for (auto [k, v] : keys)
            WebsSetCfgValue(k, v, 0, 0);
        SaveCfg2Flash(0);
        SipProResetForTest();
        vua_init();
        // The register benchmark names no user or password of its own, so its digest relies on
        // this entry.
        vua_add_authentication_info("100", "100", "secret", nullptr, nullptr, nullptr);
    }
    ~Account()
    {
        vua_release();
        BuildProfileResetForTest();
    }
};

// Returns the length of the printed message. The text is allocated by the call and freed here, so
// repeated passes do not pile up memory.
size_t print(vsip_message_t *m)
{
    char *t = nullptr;
    size_t n = 0;
    vsip_message_to_str(m, &t, &n);
    vsip_free(t);
    return n;
}

void BM_sipua_build_invite_sdp(benchmark::State &state)
{
    Account a;
    // Sums the printed lengths over all passes, because SetBytesProcessed wants the total and not
    // the size of one message.
    size_t bytes = 0;
    for (auto _ : state) {
        vsip_message_t *m = nullptr;
        generating_request_out_of_dialog(&m, "INVITE", "<sip:200@192.0.2.10>", "UDP", "<sip:100@192.0.2.10>",
                                         nullptr, 0);
        // The length leaves out the closing NUL, which is no part of the SDP.
        vsip_message_set_body(m, kSdp, sizeof kSdp - 1);
        vsip_message_set_content_type(m, "application/sdp");
        bytes += print(m);
        vsip_message_free(m);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_sipua_build_invite_sdp);

void BM_sipua_build_register_auth(benchmark::State &state)
{
    Account a;
    vsip_message_t *ch = parse(kChallenge);
    for (auto _ : state) {
        // A new message for each pass, so the credentials are added once to each and the printed
        // size does not grow.
        vsip_message_t *m = nullptr;
        generating_register(&m, "UDP", "<sip:100@192.0.2.10>", "sip:192.0.2.10", nullptr, 3600, 0);
        vua_add_authentication_information(m, ch);
        benchmark::DoNotOptimize(print(m));
        vsip_message_free(m);
    }
    vsip_message_free(ch);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sipua_build_register_auth);

void BM_sipua_build_200_invite(benchmark::State &state)
{
    Account a;
    vsip_message_t *req = parse(kInvite);
    for (auto _ : state) {
        vsip_message_t *m = nullptr;
        _vua_build_response_default(&m, nullptr, 200, req);
        // Works on the response made by the line before, so the two calls must stay in this order.
        // The request serves all passes and is freed after the loop.
        complete_answer_that_establish_a_dialog(m, req, 0);
        benchmark::DoNotOptimize(print(m));
        vsip_message_free(m);
    }
    vsip_message_free(req);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sipua_build_200_invite);

void BM_sipua_digest_header(benchmark::State &state)
{
    Account a;
    vsip_message_t *ch = parse(kChallenge);
    for (auto _ : state) {
        vsip_authorization_t *h = nullptr;
        // User and password are passed in directly, and no request is built or printed. The method
        // and URI are still needed because a digest covers both.
        __vua_create_authorization_header(ch, "sip:192.0.2.10", "100", "secret", nullptr, &h, "REGISTER");
        vsip_authorization_free(h);
    }
    vsip_message_free(ch);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sipua_digest_header);

} // namespace
