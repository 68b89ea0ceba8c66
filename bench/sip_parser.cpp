// SIP message and SDP speed on one fixed corpus: parse with the transaction
// keys read out, print, reprint from the cache, SDP parse and print. Each
// message benchmark also reports pool calls and bytes per message.
//
// Metric names are stable: sip_parse/<msg>, sip_print/<msg>,
// sip_reprint_cached/<msg>, sdp_parse, sdp_print.
// With the include paths of libsofia-sip-ua-dev and libre-dev given to this
// program (pkg-config sofia-sip-ua libre --cflags), sip_vs_peers/<msg> also
// runs the same messages through those two parsers, loaded at run time
// through their public interfaces, and reports our time over theirs.
#if __has_include(<sofia-sip/msg.h>) && __has_include(<re_sip.h>)
#define VSIP_BENCH_PEERS 1
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdbool>
#include <cstdint>

// Only what the parse needs: re.h would also bring an SDP enum whose name
// is one of ours.
#include <re_types.h>
#include <re_fmt.h>
#include <re_mbuf.h>
#include <re_mem.h>
#include <re_list.h>
#include <re_sa.h>
#include <re_uri.h>
#include <re_msg.h>
#include <re_sip.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

#include <dlfcn.h>
#endif

#include "SipStack/sdp_message.h"
#include "SipStack/vsip_message.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

// This one text is both the body of invite_sdp and the input of sdp_parse and sdp_print, so an
// edit moves all those figures. It must stay defined above `registered`: that constant's
// initializer builds the corpus, and objects of one source file are initialized in the order they
// are written.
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
    // The length header goes straight after head, so head must end with CRLF and must not hold its
    // own Content-Length or the closing blank line. The value counts the bytes of the body, which
    // follows the blank line unchanged.
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string xml_body()
{
    std::string x = "<?xml version=\"1.0\"?>\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                    "version=\"7\" state=\"full\" entity=\"sip:alice@example.com\">\n";
    // The size is tested before each element is added, so an element is never cut short. The body
    // passes 1500 bytes by at most one element plus the closing tag.
    for (int i = 0; x.size() < 1500; ++i)
        x += "  <dialog id=\"d" + std::to_string(i) +
             "\" direction=\"recipient\"><state>confirmed</state>"
             "<remote><identity>sip:bob@example.com</identity></remote></dialog>\n";
    return x + "</dialog-info>\n";
}

// Many unknown headers, each a list of quoted strings with commas and
// escaped quotes inside, to about `size` bytes of clean text: no NUL, and
// every parser compared here must accept it.
std::string hostile(std::size_t size)
{
    std::string m = "OPTIONS sip:h.example.com SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKx\r\n"
                    "From: <sip:a@h.example.com>;tag=1\r\nTo: <sip:h.example.com>\r\n"
                    "Call-ID: hostile@h\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\n";
    // A header takes 185 to 187 bytes for numbers up to 999, and the 200 leaves room for one more
    // of them. For size 16384 the loop starts at 186 bytes, writes 87 headers and stops at 16358;
    // the closing 21 bytes bring the text to 16379.
    for (int i = 0; m.size() + 200 < size; ++i) {
        m += "X-Many-" + std::to_string(i) + ": ";
        // The value reads "q,\"0","q,\"1", and so on. A parser that looks for the separating
        // commas has to follow both the quotes and the backslash, since each item holds a comma
        // and an escaped quote that separate nothing.
        for (int k = 0; k < 20; ++k)
            m += "\"q,\\\"" + std::to_string(k) + "\",";
        // Every item above ends in a comma, so this plain word closes the list without leaving an
        // empty last element.
        m += "end\r\n";
    }
    m += "Content-Length: 0\r\n\r\n";
    return m;
}

// The name becomes the part after the slash in the benchmark names, so renaming an entry renames
// its metrics. The text holds the exact bytes given to the parsers.
struct corpus_entry {
    const char *name;
    std::string text;
};

const std::vector<corpus_entry> &corpus()
{
    // Built at the first call, which comes from register_all while the program loads. The
    // registered benchmarks keep pointers to these elements, so the vector has to live as long as
    // the process and never change; being static and const gives both.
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
        {"subscribe", "SUBSCRIBE sip:bob@example.com SIP/2.0\r\n"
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
        {"hostile_16k", hostile(16384)},
        {"hostile_32k", hostile(32768)},
        {"hostile_64k", hostile(65536)},
    };
    return c;
}

// Reads what the transaction layer keys on.
void extract_keys(vsip_message_t *m)
{
    // Index 0 asks for the first Via, the one whose branch names the transaction. The pointer
    // starts as null and is tested before use, so a message without a Via skips the branch lookup.
    vsip_via_t *via = nullptr;
    vsip_message_get_via(m, 0, &via);
    vsip_uri_param_t *branch = nullptr;
    if (via)
        vsip_uri_param_get_byname(&via->via_params, "branch", &branch);
    // A request outside a dialog, such as invite_sdp, has no To tag. Both pointers start as null
    // for that case, and they are only handed on below, never followed.
    vsip_uri_param_t *ftag = nullptr, *ttag = nullptr;
    vsip_uri_param_get_byname(&m->from.gen_params, "tag", &ftag);
    vsip_uri_param_get_byname(&m->to.gen_params, "tag", &ttag);
    // The results are used nowhere else, so without these calls the optimizer would be free to
    // drop reads whose cost is meant to be measured.
    benchmark::DoNotOptimize(branch);
    benchmark::DoNotOptimize(ftag);
    benchmark::DoNotOptimize(ttag);
    benchmark::DoNotOptimize(m->call_id.number[0]);
    benchmark::DoNotOptimize(m->cseq.method[0]);
}

// Returns a message the caller owns and gives back with vsip_message_free, or null when the text
// is refused. On refusal the half-filled message is released here, so callers have nothing to
// clean up.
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

// The two counters are read when the object is created, and report charges everything since then
// to the messages. Create it after one-time setup and just before the loop. If the call counter
// goes from 50 to 12050 over 1000 iterations, the result is 12 calls per message.
struct pool_meter {
    unsigned long calls0 = vsip_port_alloc_calls();
    unsigned long bytes0 = vsip_port_alloc_bytes();
    void report(benchmark::State &st)
    {
        double n = (double)st.iterations();
        st.counters["pool_calls_per_msg"] = (double)(vsip_port_alloc_calls() - calls0) / n;
        st.counters["pool_bytes_per_msg"] = (double)(vsip_port_alloc_bytes() - bytes0) / n;
        // A rate counter is divided by the measured time by the library, so the plain message
        // count is passed here, unlike the two averages above.
        st.counters["msgs_per_second"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
    }
};

void sip_parse(benchmark::State &st, const corpus_entry *e)
{
    // Runs before the meter is created, so whatever it allocates is not charged to the messages.
    parser_init();
    pool_meter pm;
    for (auto _ : st) {
        vsip_message_t *m = parse(e->text);
        if (!m) {
            st.SkipWithError("corpus message does not parse");
            return;
        }
        extract_keys(m);
        // The release is inside the timed loop, so the figure covers the whole life of a message:
        // allocation, parse, key lookup and free. It also keeps memory from growing with the
        // iteration count.
        vsip_message_free(m);
    }
    pm.report(st);
    st.SetBytesProcessed((int64_t)st.iterations() * (int64_t)e->text.size());
}

// Serves both sip_print and sip_reprint_cached; only the flag differs. The message is parsed once,
// before the meter starts, so neither the time nor the pool figures include the parse.
void sip_print(benchmark::State &st, const corpus_entry *e, bool cached)
{
    vsip_message_t *m = parse(e->text);
    if (!m) {
        st.SkipWithError("corpus message does not parse");
        return;
    }
    pool_meter pm;
    for (auto _ : st) {
        // Marks the message as changed so that the next print encodes it anew. In the cached run
        // nothing touches the message between two prints, which is the case that run measures.
        if (!cached)
            vsip_message_force_update(m);
        char *t;
        size_t n;
        if (vsip_message_to_str(m, &t, &n) != 0) {
            st.SkipWithError("print failed");
            // Leaves the loop instead of the function, so the message is still freed below.
            break;
        }
        benchmark::DoNotOptimize(t);
        // Each print hands over a buffer that the caller owns. Its allocation therefore shows up
        // in the pool figures of both variants, and it has to go back on every turn.
        vsip_free(t);
    }
    pm.report(st);
    vsip_message_free(m);
}

void sdp_parse(benchmark::State &st)
{
    pool_meter pm;
    for (auto _ : st) {
        // A new object is made on every turn and freed after success and failure alike, so the
        // figure includes its allocation, set-up and release as well as the parse.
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
    // The printer writes into this caller-owned buffer, reused on every turn. The pool figures
    // therefore show only what the printer itself allocates, unlike the SIP print, which returns a
    // new string.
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

#ifdef VSIP_BENCH_PEERS
// The two peer parsers, resolved from their shared libraries by the names
// and types of their public headers.
struct peers {
    // The types come from decltype on the public declarations. That operand is not evaluated, so
    // the program needs the headers to compile but no link against either library. A changed
    // signature in a header changes the pointer type with it.
    decltype(&msg_make) s_make = nullptr;
    decltype(&msg_destroy) s_destroy = nullptr;
    decltype(&msg_public) s_public = nullptr;
    msg_mclass_t const *s_mclass = nullptr;
    decltype(&mbuf_alloc) r_alloc = nullptr;
    decltype(&mbuf_write_mem) r_write = nullptr;
    decltype(&sip_msg_decode) r_decode = nullptr;
    decltype(&mem_deref) r_deref = nullptr;
    decltype(&msg_as_string) s_as_string = nullptr;
    // True only once both libraries are open, every symbol is found and the message class is not
    // null. sofia() and libre() call through the pointers without a test, so check this before
    // calling either.
    bool ok = false;

    peers()
    {
        // RTLD_NOW resolves the library's own symbols here, so an incomplete installation fails
        // now and not in the middle of a measurement. RTLD_LOCAL keeps the two libraries' names
        // out of the global lookup. The handles are not closed, because the pointers taken below
        // need the code to stay mapped.
        void *s = dlopen("libsofia-sip-ua.so.0", RTLD_NOW | RTLD_LOCAL);
        void *r = dlopen("libre.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!s || !r)
            return;
        s_make = (decltype(s_make))dlsym(s, "msg_make");
        s_destroy = (decltype(s_destroy))dlsym(s, "msg_destroy");
        s_public = (decltype(s_public))dlsym(s, "msg_public");
        auto mclass = (decltype(&sip_default_mclass))dlsym(s, "sip_default_mclass");
        r_alloc = (decltype(r_alloc))dlsym(r, "mbuf_alloc");
        r_write = (decltype(r_write))dlsym(r, "mbuf_write_mem");
        r_decode = (decltype(r_decode))dlsym(r, "sip_msg_decode");
        r_deref = (decltype(r_deref))dlsym(r, "mem_deref");
        s_as_string = (decltype(s_as_string))dlsym(s, "msg_as_string");
        if (!s_make || !s_destroy || !s_public || !mclass || !r_alloc || !r_write || !r_decode || !r_deref ||
            !s_as_string)
            return;
        // The symbol is a function that returns the class, not the class itself, so it is called
        // once here and the result is kept for every later s_make.
        s_mclass = mclass();
        ok = s_mclass != nullptr;
    }

    bool sofia(const std::string &t) const
    {
        msg_t *m = s_make(s_mclass, 0, t.data(), (ssize_t)t.size());
        if (!m)
            return false;
        auto *sip = (sip_t *)s_public(m, SIP_PROTOCOL_TAG);
        if (sip) {
            // A header absent from the message is a null pointer in sip, so each is tested before
            // its field is read. These are the same five keys that extract_keys reads, which keeps
            // the work comparable. They belong to m and must be read before s_destroy.
            benchmark::DoNotOptimize(sip->sip_via ? sip->sip_via->v_branch : nullptr);
            benchmark::DoNotOptimize(sip->sip_call_id ? sip->sip_call_id->i_id : nullptr);
            benchmark::DoNotOptimize(sip->sip_cseq ? sip->sip_cseq->cs_method_name : nullptr);
            benchmark::DoNotOptimize(sip->sip_from ? sip->sip_from->a_tag : nullptr);
            benchmark::DoNotOptimize(sip->sip_to ? sip->sip_to->a_tag : nullptr);
        }
        s_destroy(m);
        return sip != nullptr;
    }

    bool libre(const std::string &t) const
    {
        // This parser works on its own buffer type, so the allocation and the copy of the text
        // count as part of its time.
        struct mbuf *mb = r_alloc(t.size());
        if (!mb)
            return false;
        r_write(mb, (const uint8_t *)t.data(), t.size());
        // Writing moved the position to the end of the data. Decoding starts at the position, so
        // without this rewind it would find nothing to read.
        mb->pos = 0;
        struct sip_msg *msg = nullptr;
        int err = r_decode(&msg, mb);
        if (err == 0 && msg) {
            benchmark::DoNotOptimize(msg->via.branch.p);
            benchmark::DoNotOptimize(msg->callid.p);
            benchmark::DoNotOptimize(msg->cseq.met.p);
            benchmark::DoNotOptimize(msg->from.tag.p);
            benchmark::DoNotOptimize(msg->to.tag.p);
        }
        // mem_deref accepts null, so a decode that failed without producing a message needs no
        // branch of its own. The keys above point into message memory and are read before this.
        r_deref(msg);
        r_deref(mb);
        return err == 0;
    }
};

// Our parse with key extraction against each peer's, on the same text; the
// ratios are our time over theirs (below 1: ours is faster).
void sip_vs_peers(benchmark::State &st, const corpus_entry *e)
{
    // The libraries are loaded on the first call and shared by all later runs of this function,
    // outside the timed loop.
    static const peers p;
    if (!p.ok) {
        st.SkipWithError("peer libraries not found");
        return;
    }
    // Padding of NUL bytes would compare a parse with a refusal.
    if (e->text.find('\0') != std::string::npos) {
        st.SkipWithError("corpus message holds a NUL byte");
        return;
    }
    parser_init();
    using clock = std::chrono::steady_clock;
    // The three parsers take turns within each iteration, so a change in clock speed or machine
    // load falls on all of them alike. The benchmark's own time is the sum of the three; the
    // counters below hold the separate results.
    clock::duration ours{}, sofia{}, libre{};
    bool ours_ok = true, sofia_ok = true, libre_ok = true;
    for (auto _ : st) {
        auto t0 = clock::now();
        vsip_message_t *m = parse(e->text);
        // The flag is combined with &=, so one refusal on any turn stays visible after the loop.
        ours_ok &= m != nullptr;
        if (m) {
            extract_keys(m);
            vsip_message_free(m);
        }
        // Each reading ends one parser's interval and starts the next. Releasing the message falls
        // inside the interval for all three, so none gets its clean-up for free.
        auto t1 = clock::now();
        sofia_ok &= p.sofia(e->text);
        auto t2 = clock::now();
        libre_ok &= p.libre(e->text);
        auto t3 = clock::now();
        ours += t1 - t0;
        sofia += t2 - t1;
        libre += t3 - t2;
    }
    double n = (double)st.iterations();
    // Turns a summed duration into the mean nanoseconds per iteration.
    auto ns = [n](clock::duration d) {
        return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / n;
    };
    st.counters["ours_ns"] = ns(ours);
    st.counters["sofia_ns"] = ns(sofia);
    st.counters["libre_ns"] = ns(libre);
    // With 2000 ns for ours and 8000 ns for the peer the counter shows 0.25. A peer time of zero
    // gives 0 instead of a division by zero.
    st.counters["ours_over_sofia"] = ns(sofia) > 0 ? ns(ours) / ns(sofia) : 0;
    st.counters["ours_over_libre"] = ns(libre) > 0 ? ns(ours) / ns(libre) : 0;
    // A refusal is not a parse: the comparison only holds when both accept.
    if (!ours_ok || !sofia_ok || !libre_ok)
        st.SkipWithError(!ours_ok    ? "our parser refuses the message"
                         : !sofia_ok ? "sofia refuses the message"
                                     : "libre refuses the message");
}

// Printing a parsed message again, ours (every header encoded anew) in turns
// with sofia's msg_as_string on its own parse of the same text.
void sip_print_vs_sofia(benchmark::State &st, const corpus_entry *e)
{
    static const peers p;
    if (!p.ok) {
        st.SkipWithError("peer libraries not found");
        return;
    }
    vsip_message_t *m = parse(e->text);
    // Both messages are made once, outside the loop, so only printing is timed below.
    msg_t *sm = p.s_make(p.s_mclass, 0, e->text.data(), (ssize_t)e->text.size());
    if (!m || !sm) {
        st.SkipWithError(!m ? "our parser refuses the message" : "sofia refuses the message");
        // Either parse may have succeeded alone, so each message is released only if it exists.
        if (m)
            vsip_message_free(m);
        if (sm)
            p.s_destroy(sm);
        return;
    }
    using clock = std::chrono::steady_clock;
    clock::duration ours{}, sofia{};
    bool ours_ok = true, sofia_ok = true;
    for (auto _ : st) {
        auto t0 = clock::now();
        // Part of our interval, and needed on every turn: without it later prints could reuse the
        // text of an earlier one while the peer builds its own again.
        vsip_message_force_update(m);
        char *t = nullptr;
        size_t n = 0;
        ours_ok &= vsip_message_to_str(m, &t, &n) == 0;
        benchmark::DoNotOptimize(t);
        vsip_free(t);
        auto t1 = clock::now();
        size_t sn = 0;
        // With a null home the string comes from the ordinary heap, so it is released with
        // std::free, whereas our text goes back through vsip_free. The null third argument means
        // the message's own public structure.
        char *st_text = p.s_as_string(nullptr, sm, nullptr, 0, &sn);
        sofia_ok &= st_text != nullptr;
        benchmark::DoNotOptimize(st_text);
        std::free(st_text);
        auto t2 = clock::now();
        ours += t1 - t0;
        sofia += t2 - t1;
    }
    vsip_message_free(m);
    p.s_destroy(sm);
    double n = (double)st.iterations();
    auto ns = [n](clock::duration d) {
        return (double)std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() / n;
    };
    st.counters["ours_ns"] = ns(ours);
    st.counters["sofia_ns"] = ns(sofia);
    st.counters["ours_over_sofia"] = ns(sofia) > 0 ? ns(ours) / ns(sofia) : 0;
    if (!ours_ok || !sofia_ok)
        st.SkipWithError(!ours_ok ? "our print failed" : "sofia's print failed");
}
#endif

int register_all()
{
    // Each benchmark receives a pointer to its entry, valid because the loop variable is a
    // reference into the static corpus. The temporary name string may die after the call, as the
    // library keeps its own copy.
    for (const auto &e : corpus()) {
        benchmark::RegisterBenchmark((std::string("sip_parse/") + e.name).c_str(), sip_parse, &e);
        benchmark::RegisterBenchmark((std::string("sip_print/") + e.name).c_str(), sip_print, &e, false);
        benchmark::RegisterBenchmark((std::string("sip_reprint_cached/") + e.name).c_str(), sip_print, &e,
                                     true);
    }
#ifdef VSIP_BENCH_PEERS
    // Compiled only when the peers' headers were found. Whether their libraries are installed
    // shows at run time, when these benchmarks report an error and the rest still run.
    for (const auto &e : corpus()) {
        benchmark::RegisterBenchmark((std::string("sip_vs_peers/") + e.name).c_str(), sip_vs_peers, &e);
        benchmark::RegisterBenchmark((std::string("sip_print_vs_sofia/") + e.name).c_str(),
                                     sip_print_vs_sofia, &e);
    }
#endif
    benchmark::RegisterBenchmark("sdp_parse", sdp_parse);
    benchmark::RegisterBenchmark("sdp_print", sdp_print);
    return 0;
}

// Exists for the side effect of its initializer, which registers everything before main runs. The
// value itself means nothing.
const int registered = register_all();

} // namespace
