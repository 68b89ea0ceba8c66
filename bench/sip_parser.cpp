// SIP message and SDP speed on one fixed corpus: parse with the transaction
// keys read out, print, reprint from the cache, SDP parse and print. Each
// message benchmark also reports pool calls and bytes per message.
//
// Metric names are stable: sip_parse/<msg>, sip_print/<msg>,
// sip_reprint_cached/<msg>, sdp_parse, sdp_print.
#include "SipStack/sdp_message.h"
#include "SipStack/vsip_message.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const std::string kSdp = "v=0\r\n"
                         "o=alice 2890844526 2890844526 IN IP4 192.0.2.10\r\n"
                         "s=SIP Call\r\n"
                         "c=IN IP4 192.0.2.10\r\n"
                         "t=0 0\r\n"
                         "m=audio 49170 RTP/AVP 0 8 18 101\r\n"
                         "a=rtpmap:0 PCMU/8000\r\n"
                         "a=rtpmap:8 PCMA/8000\r\n"
                         "a=rtpmap:18 G729/8000\r\n"
                         "a=fmtp:18 annexb=no\r\n"
                         "a=rtpmap:101 telephone-event/8000\r\n"
                         "a=fmtp:101 0-15\r\n"
                         "a=ptime:20\r\n"
                         "a=sendrecv\r\n";

std::string with_body(std::string head, const std::string &body)
{
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string xml_body()
{
    std::string x = "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                    "version=\"7\" state=\"full\" entity=\"sip:alice@example.com\">\n";
    for (int i = 0; x.size() < 1500; ++i)
        x += "  <dialog id=\"d" + std::to_string(i) + "\" direction=\"recipient\"><state>confirmed</state>"
             "<remote><identity>sip:bob@example.com</identity></remote></dialog>\n";
    return x + "</dialog-info>\n";
}

std::string hostile()
{
    std::string m = "OPTIONS sip:h.example.com SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
                    "Call-ID: hostile@h\r\nCSeq: 1 OPTIONS\r\n";
    for (int i = 0; m.size() < 16000; ++i) {
        m += "X-Many-" + std::to_string(i) + ": ";
        for (int k = 0; k < 20; ++k)
            m += "\"q,\\\"" + std::to_string(k) + "\",";
        m += "end\r\n";
    }
    m.resize(16300);
    m += "\r\n\r\n";
    return m;
}

struct corpus_entry {
    const char *name;
    std::string text;
};

const std::vector<corpus_entry> &corpus()
{
    static const std::vector<corpus_entry> c = {
        {"invite_sdp",
         with_body("INVITE sip:bob@biloxi.example.com SIP/2.0\r\n"
                   "Via: SIP/2.0/UDP pc33.atlanta.example.com:5060;branch=z9hG4bK776asdhds;rport\r\n"
                   "Max-Forwards: 70\r\n"
                   "To: Bob <sip:bob@biloxi.example.com>\r\n"
                   "From: \"Alice\" <sip:alice@atlanta.example.com>;tag=1928301774\r\n"
                   "Call-ID: a84b4c76e66710@pc33.atlanta.example.com\r\n"
                   "CSeq: 314159 INVITE\r\n"
                   "Contact: <sip:alice@pc33.atlanta.example.com>\r\n"
                   "Allow: INVITE, ACK, CANCEL, BYE, REFER, NOTIFY, OPTIONS\r\n"
                   "Supported: replaces, timer\r\n"
                   "User-Agent: zv phone 1.0\r\n"
                   "Content-Type: application/sdp\r\n",
                   kSdp)},
        {"register_401",
         "SIP/2.0 401 Unauthorized\r\n"
         "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds7;received=192.0.2.4;rport=5060\r\n"
         "From: <sip:bob@biloxi.example.com>;tag=ja743ks76zlflH\r\n"
         "To: <sip:bob@biloxi.example.com>;tag=2493k59kd\r\n"
         "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.4\r\n"
         "CSeq: 1 REGISTER\r\n"
         "WWW-Authenticate: Digest realm=\"biloxi.example.com\", qop=\"auth\", "
         "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", opaque=\"\", stale=FALSE, algorithm=MD5\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"register_auth",
         "REGISTER sip:registrar.biloxi.example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bKnashds8;rport\r\n"
         "Max-Forwards: 70\r\n"
         "From: Bob <sip:bob@biloxi.example.com>;tag=ja743ks76zlflH\r\n"
         "To: Bob <sip:bob@biloxi.example.com>\r\n"
         "Call-ID: 1j9FpLxk3uxtm8tn@192.0.2.4\r\n"
         "CSeq: 2 REGISTER\r\n"
         "Contact: <sip:bob@192.0.2.4>;expires=3600\r\n"
         "Authorization: Digest username=\"bob\", realm=\"biloxi.example.com\", "
         "nonce=\"ea9c8e88df84f1cec4341ae6cbe5a359\", uri=\"sip:registrar.biloxi.example.com\", "
         "response=\"dfe56131d1958046689d83306477ecc\", algorithm=MD5, cnonce=\"0a4f113b\", qop=auth, "
         "nc=00000001\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"subscribe",
         "SUBSCRIBE sip:bob@example.com SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 192.0.2.4:5060;branch=z9hG4bK74b43\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:alice@example.com>;tag=8675309\r\n"
         "To: <sip:bob@example.com>\r\n"
         "Call-ID: sub1@192.0.2.4\r\n"
         "CSeq: 1 SUBSCRIBE\r\n"
         "Contact: <sip:alice@192.0.2.4>\r\n"
         "Event: dialog\r\n"
         "Accept: application/dialog-info+xml\r\n"
         "Expires: 3600\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"notify_xml", with_body("NOTIFY sip:alice@192.0.2.4 SIP/2.0\r\n"
                                 "Via: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK3\r\n"
                                 "Max-Forwards: 70\r\n"
                                 "From: <sip:bob@example.com>;tag=1\r\n"
                                 "To: <sip:alice@example.com>;tag=8675309\r\n"
                                 "Call-ID: sub1@192.0.2.4\r\n"
                                 "CSeq: 3 NOTIFY\r\n"
                                 "Contact: <sip:bob@192.0.2.9>\r\n"
                                 "Event: dialog\r\n"
                                 "Subscription-State: active;expires=3599\r\n"
                                 "Content-Type: application/dialog-info+xml\r\n",
                                 xml_body())},
        {"hostile_16k", hostile()},
    };
    return c;
}

// Reads what the transaction layer keys on.
void extract_keys(vsip_message_t *m)
{
    vsip_via_t *via = nullptr;
    vsip_message_get_via(m, 0, &via);
    vsip_uri_param_t *branch = nullptr;
    if (via)
        vsip_uri_param_get_byname(&via->via_params, "branch", &branch);
    vsip_uri_param_t *ftag = nullptr, *ttag = nullptr;
    vsip_uri_param_get_byname(&m->from.gen_params, "tag", &ftag);
    vsip_uri_param_get_byname(&m->to.gen_params, "tag", &ttag);
    benchmark::DoNotOptimize(branch);
    benchmark::DoNotOptimize(ftag);
    benchmark::DoNotOptimize(ttag);
    benchmark::DoNotOptimize(m->call_id.number[0]);
    benchmark::DoNotOptimize(m->cseq.method[0]);
}

vsip_message_t *parse(const std::string &t)
{
    auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    vsip_message_init(m);
    if (vsip_message_parse(m, t.data(), t.size()) != 0) {
        vsip_message_free(m);
        return nullptr;
    }
    return m;
}

struct pool_meter {
    unsigned long calls0 = vsip_port_alloc_calls();
    unsigned long bytes0 = vsip_port_alloc_bytes();
    void report(benchmark::State &st)
    {
        double n = (double)st.iterations();
        st.counters["pool_calls_per_msg"] = (double)(vsip_port_alloc_calls() - calls0) / n;
        st.counters["pool_bytes_per_msg"] = (double)(vsip_port_alloc_bytes() - bytes0) / n;
        st.counters["msgs_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    }
};

void sip_parse(benchmark::State &st, const corpus_entry *e)
{
    parser_init();
    pool_meter pm;
    for (auto _ : st) {
        vsip_message_t *m = parse(e->text);
        if (!m) {
            st.SkipWithError("corpus message does not parse");
            return;
        }
        extract_keys(m);
        vsip_message_free(m);
    }
    pm.report(st);
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)e->text.size());
}

void sip_print(benchmark::State &st, const corpus_entry *e, bool cached)
{
    vsip_message_t *m = parse(e->text);
    if (!m) {
        st.SkipWithError("corpus message does not parse");
        return;
    }
    pool_meter pm;
    for (auto _ : st) {
        if (!cached)
            vsip_message_force_update(m);
        char *t;
        size_t n;
        if (vsip_message_to_str(m, &t, &n) != 0) {
            st.SkipWithError("print failed");
            break;
        }
        benchmark::DoNotOptimize(t);
        vsip_free(t);
    }
    pm.report(st);
    vsip_message_free(m);
}

void sdp_parse(benchmark::State &st)
{
    pool_meter pm;
    for (auto _ : st) {
        auto *s = (sdp_message_t *)vsip_malloc(sizeof(sdp_message_t));
        sdp_message_init(s);
        if (sdp_message_parse(s, kSdp.c_str()) != 0)
            st.SkipWithError("sdp does not parse");
        sdp_message_free(s);
    }
    pm.report(st);
}

void sdp_print(benchmark::State &st)
{
    auto *s = (sdp_message_t *)vsip_malloc(sizeof(sdp_message_t));
    sdp_message_init(s);
    sdp_message_parse(s, kSdp.c_str());
    char buf[SDP_PRINT_SIZE];
    pool_meter pm;
    for (auto _ : st) {
        if (sdp_message_to_str(s, buf, sizeof buf) != 0)
            st.SkipWithError("sdp does not print");
        benchmark::DoNotOptimize(buf[0]);
    }
    pm.report(st);
    sdp_message_free(s);
}

int register_all()
{
    for (const auto &e : corpus()) {
        benchmark::RegisterBenchmark((std::string("sip_parse/") + e.name).c_str(), sip_parse, &e);
        // The hostile message parses into more text than one datagram holds,
        // so it is refused at print: it only measures the parser.
        if (e.text.size() > 16000)
            continue;
        benchmark::RegisterBenchmark((std::string("sip_print/") + e.name).c_str(), sip_print, &e, false);
        benchmark::RegisterBenchmark((std::string("sip_reprint_cached/") + e.name).c_str(), sip_print, &e, true);
    }
    benchmark::RegisterBenchmark("sdp_parse", sdp_parse);
    benchmark::RegisterBenchmark("sdp_print", sdp_print);
    return 0;
}

const int registered = register_all();

} // namespace
