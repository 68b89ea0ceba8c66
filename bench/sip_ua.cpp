// SIP process and user-agent core hot paths: a received datagram (4111)
// through SIPParse and the transaction match among 0, 100 and 1,000 live
// transactions; numbering (vua_update) over 1,000 calls; one core event
// added to the queue and taken again; a flood of 10,000 OPTIONS at 200/s and 500/s
// on the stack's clock with the memory it holds before and after the
// 180 s sweep; a burst of 50 NOTIFYs until all are answered.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "RTOS/oss/oss_msg.h"
#include "SIP/vua_answered.h"
#include "SIP/sip_feature.h"
#include "SIP/sip_pro.h"
#include "SIP/sip_register.h"
#include "SIP/vua.h"
#include "SIP/vua_refresh.h"
#include "SIP/vua_requests.h"
#include "SIP/vua_translate.h"
#include "support/temp_dev_root.h"

namespace
{

std::string options(int i, int code)
{
    std::string start =
        code ? "SIP/2.0 " + std::to_string(code) + " OK" : "OPTIONS sip:bob@192.0.2.10 SIP/2.0";
    return start + "\r\nVia: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bKbench" + std::to_string(i) +
           "\r\nFrom: <sip:a@192.0.2.20>;tag=f" + std::to_string(i) + "\r\nTo: <sip:bob@192.0.2.10>" +
           (code ? ";tag=t" : "") + "\r\nCall-ID: bench" + std::to_string(i) +
           "@192.0.2.20\r\nCSeq: 1 OPTIONS\r\nUser-Agent: bench\r\nContent-Length: 0\r\n\r\n";
}

int no_send(vsip_transaction_t *, vsip_message_t *, char *, uint16_t, int, int)
{
    return 0;
}

struct Core {
    Core()
    {
        SipProResetForTest();
        vua_init();
        vsip_set_cb_send_message(vua.j_vsip, no_send);
    }
    ~Core() { vua_release(); }
};

vsip_transaction_t *client_transaction(int i)
{
    const std::string text = options(i, 0);
    vsip_event_t *e = vsip_parse(text.data(), text.size());
    vsip_transaction_t *tr = nullptr;
    vsip_transaction_init(&tr, NICT, vua.j_vsip, e->sip);
    vsip_transaction_add_event(tr, vsip_new_outgoing_sipmessage(e->sip));
    e->sip = nullptr;
    vsip_event_free(e);
    return tr;
}

// The answer belongs to the newest transaction: the longest walk.
void BM_sipua_receive_match(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Core core;
    vsip_transaction_t *last = nullptr;
    for (int i = 0; i < n; ++i)
        last = client_transaction(i);
    vsip_nict_execute(vua.j_vsip); // sent: idle in their trying state
    const std::string answer = options(n > 0 ? n - 1 : 0, 200);
    for (auto _ : state) {
        SIPParse(answer.data(), static_cast<int>(answer.size()), 0xC000020A, 5060, 0);
        if (last)
            vsip_event_free(static_cast<vsip_event_t *>(vsip_fifo_tryget(&last->transactionff)));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["live_transactions"] = n;
}
BENCHMARK(BM_sipua_receive_match)->Arg(0)->Arg(100)->Arg(1000);

// An out-of-dialog OPTIONS from its datagram (4111) to its 200 handed to
// the transport: parse, transaction match, the core filing it, the
// translator's answer and the server transaction's send. The answered
// transaction is removed again so the live count stays as given.
void BM_sipua_options_answered(benchmark::State &state)
{
    const int n = static_cast<int>(state.range(0));
    Core core;
    static int sends;
    sends = 0;
    vsip_set_cb_send_message(vua.j_vsip,
                             [](vsip_transaction_t *, vsip_message_t *, char *, uint16_t, int, int) {
                                 ++sends;
                                 return 0;
                             });
    for (int i = 0; i < n; ++i)
        client_transaction(i);
    vsip_nict_execute(vua.j_vsip);
    sends = 0;
    int i = 0;
    for (auto _ : state) {
        std::string text = options(1000000 + i++, 0);
        text.replace(0, text.find(" SIP/2.0"), "OPTIONS sip:100@192.0.2.20");
        SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
        vSipExecute();
        vsip_nist_execute(vua.j_vsip); // the queued 200 goes out
        state.PauseTiming();
        if (vsip_list_size(&vua.j_transactions) > 0) {
            auto *tr = static_cast<vsip_transaction_t *>(vsip_list_get(&vua.j_transactions, 0));
            vsip_list_remove(&vua.j_transactions, 0);
            vsip_remove_transaction(vua.j_vsip, tr);
            vsip_transaction_free(tr);
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["live_transactions"] = n;
    state.counters["answers_sent"] = sends;
}
BENCHMARK(BM_sipua_options_answered)->Arg(0)->Arg(100)->Arg(1000);

void BM_sipua_update_calls(benchmark::State &state)
{
    Core core;
    for (int i = 0; i < state.range(0); ++i) {
        vua_call_t *c = nullptr;
        vua_call_init(&c);
        vua_list_add(vua.j_calls, c);
        auto *d = static_cast<vua_dialog_t *>(vsip_malloc(sizeof(vua_dialog_t)));
        d->d_dialog = static_cast<vsip_dialog_t *>(vsip_malloc(sizeof(vsip_dialog_t)));
        vua_list_add(c->c_dialogs, d);
    }
    for (auto _ : state)
        vua_update();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_sipua_update_calls)->Arg(1000);

void BM_sipua_event_add_wait(benchmark::State &state)
{
    Core core;
    for (auto _ : state) {
        vua_event_add(vua_event_init_for_message(VUA_MESSAGE_NEW, nullptr));
        vua_event_free(vua_event_wait(0, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sipua_event_add_wait);

timeval s_now{100000, 0};

long rss_kb()
{
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string request(const char *method, int i, const char *extra)
{
    return std::string(method) +
           " sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKfl" +
           std::to_string(i) + "\r\nFrom: <sip:200@192.0.2.10>;tag=f" + std::to_string(i) +
           "\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: fl" + std::to_string(i) + "@192.0.2.10\r\nCSeq: 1 " +
           method + "\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

struct ClockedCore : Core {
    ClockedCore()
    {
        s_now = timeval{100000, 0};
        vsip_set_clock([](timeval *t) { *t = s_now; });
        vsip_set_cb_send_message(vua.j_vsip,
                                 [](vsip_transaction_t *, vsip_message_t *, char *, uint16_t, int, int) {
                                     ++answers;
                                     return 0;
                                 });
        answers = 0;
    }
    ~ClockedCore() { vsip_set_clock(nullptr); }
    static inline long answers;
};

// 10,000 OPTIONS, 200 or 500 in each second of the stack's clock, each
// datagram followed by the stack pass as in the SIP process. An answered
// transaction leaves only its key and answer text, for 32 s: the counters
// show the kernel pool buffers and stack blocks held at the peak, the RSS
// growth over the flood, and what is left after 181 s more.
void BM_sipua_options_flood(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    for (auto _ : state) {
        ClockedCore core;
        const long rss_before = rss_kb();
        const long ub_before = OSS_UBOutstanding(), blocks_before = vsip_port_live_blocks();
        long ub_peak = 0, blocks_peak = 0, tr_peak = 0, kept_peak = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10000; ++i) {
            const std::string text = request("OPTIONS", i, "");
            SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
            vSipExecute();
            if (i % rate == rate - 1) {
                ++s_now.tv_sec;
                ub_peak = std::max(ub_peak, OSS_UBOutstanding() - ub_before);
                blocks_peak = std::max(blocks_peak, vsip_port_live_blocks() - blocks_before);
                tr_peak = std::max(tr_peak, static_cast<long>(vsip_list_size(&vua.j_transactions)));
                kept_peak = std::max(kept_peak, static_cast<long>(vua_answered_count()));
            }
        }
        const double flood_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long rss_flood = rss_kb();
        for (int s = 0; s < 181; ++s) {
            ++s_now.tv_sec;
            vSipExecute();
        }
        state.counters["answers"] = static_cast<double>(ClockedCore::answers);
        state.counters["options_per_s"] = 10000 / flood_s;
        state.counters["pool_peak_buffers"] = static_cast<double>(ub_peak);
        state.counters["stack_peak_blocks"] = static_cast<double>(blocks_peak);
        state.counters["ownerless_tr_peak"] = static_cast<double>(tr_peak);
        state.counters["pool_after_sweep"] = static_cast<double>(OSS_UBOutstanding() - ub_before);
        state.counters["blocks_after_sweep"] = static_cast<double>(vsip_port_live_blocks() - blocks_before);
        state.counters["events_after_sweep"] = vsip_fifo_size(&vua.j_events);
        state.counters["rss_kb_before"] = static_cast<double>(rss_before);
        state.counters["rss_kb_flood"] = static_cast<double>(rss_flood);
        state.counters["rss_kb_after_sweep"] = static_cast<double>(rss_kb());
        state.counters["rss_kb_growth"] = static_cast<double>(rss_flood - rss_before);
        state.counters["answers_kept_peak"] = static_cast<double>(kept_peak);
    }
}
BENCHMARK(BM_sipua_options_flood)->Arg(200)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

// 50 NOTIFYs outside any subscription arrive at once; the translator takes
// one event per run of the SIP process, so the answers (481) follow one
// run each. Timed: from the first datagram to the fiftieth answer.
void BM_sipua_notify_burst(benchmark::State &state)
{
    ClockedCore core;
    int base = 0;
    long runs = 0;
    for (auto _ : state) {
        const long first = ClockedCore::answers;
        for (int i = 0; i < 50; ++i) {
            const std::string text =
                request("NOTIFY", base + i, "Event: foo\r\nSubscription-State: active\r\n");
            SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
        }
        while (ClockedCore::answers - first < 50 && runs < 1000000) {
            vSipExecute();
            ++runs;
        }
        base += 50;
        state.PauseTiming();
        s_now.tv_sec += 200; // the clean-up frees this burst's transactions
        vSipExecute();
        vSipExecute();
        state.ResumeTiming();
    }
    state.counters["runs_per_burst"] = static_cast<double>(runs) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_sipua_notify_burst)->Unit(benchmark::kMicrosecond);

// 50 message-summary NOTIFYs outside any subscription at once, each setting
// message waiting (records to the screen dropped). Timed: from the first
// datagram to the fiftieth answer.
void BM_sipua_mwi_burst(benchmark::State &state)
{
    ClockedCore core;
    auto *saved = gSipTuHooks.Send;
    gSipTuHooks.Send = [](const char *, uint16_t, const void *, uint16_t) { return 0; };
    const std::string body = "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/2)\r\n";
    int base = 0;
    for (auto _ : state) {
        const long first = ClockedCore::answers;
        for (int i = 0; i < 50; ++i) {
            const std::string n = std::to_string(base + i);
            const std::string text =
                "NOTIFY sip:100@192.0.2.20 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.10:5060;branch=z9hG4bKmw" + n +
                "\r\nFrom: <sip:srv@192.0.2.10>;tag=m" + n + "\r\nTo: <sip:100@192.0.2.20>\r\nCall-ID: mw" +
                n +
                "@192.0.2.10\r\nCSeq: 1 NOTIFY\r\nEvent: message-summary\r\n"
                "Content-Type: application/simple-message-summary\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body;
            SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
        }
        for (long runs = 0; ClockedCore::answers - first < 50 && runs < 1000000; ++runs)
            vSipExecute();
        base += 50;
        state.PauseTiming();
        s_now.tv_sec += 200;
        vSipExecute();
        vSipExecute();
        state.ResumeTiming();
    }
    gSipTuHooks.Send = saved;
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_sipua_mwi_burst)->Unit(benchmark::kMicrosecond);

// The datagram scrambler in place: an RTP packet of 172 bytes and a
// 1,500-byte datagram with a variant selected, and a datagram unselected.
void BM_sipua_scrambler(benchmark::State &state)
{
    const unsigned char saved = CfgBuffer.SpecialFeature[0];
    CfgBuffer.SpecialFeature[0] = state.range(1) ? VOIP_SCRAMBLER_SELECTOR_1 : 100;
    std::string buf(static_cast<size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        EncryptSipRtpPro(buf.data(), static_cast<uint16_t>(buf.size()), 0);
        benchmark::DoNotOptimize(buf.data());
    }
    CfgBuffer.SpecialFeature[0] = saved;
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_sipua_scrambler)->Args({172, 1})->Args({1500, 1})->Args({1500, 0});

// The phone profile with account 0 (user 100, server 192.0.2.10) in a
// device root of its own, every datagram kept instead of sent.
struct AccountCore {
    TempDevRoot root{"bua"};
    static inline std::vector<std::string> sent;
    AccountCore()
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
        SetDefaultCfg(&CfgBuffer);
        const std::pair<uint16_t, const char *> keys[] = {
            {8, "1"},   {9, "192"}, {10, "0"},   {11, "2"},          {12, "20"},  {271, "1"},  {31, "1"},
            {32, "60"}, {34, "pw"}, {36, "100"}, {47, "192.0.2.10"}, {35, "100"}, {40, "5060"}};
        for (auto [k, v] : keys)
            WebsSetCfgValue(k, v, 0, 0);
        SaveCfg2Flash(0);
        SipProResetForTest();
        s_now = timeval{100000, 0};
        vsip_set_clock([](timeval *t) { *t = s_now; });
        vua_init();
        const int one = 1;
        vua_set_option(VUA_OPT_DONT_SEND_101, &one);
        sent.clear();
        gVuaHooks.udp_send = [](int, uint32_t, uint16_t, uint32_t, uint16_t, const void *d, unsigned n) {
            sent.emplace_back(static_cast<const char *>(d), n);
            return 0;
        };
    }
    ~AccountCore()
    {
        vua_release();
        gVuaHooks.udp_send = nullptr;
        vsip_set_clock(nullptr);
        BuildProfileResetForTest();
    }
    static std::string header(const std::string &m, const char *name)
    {
        const std::string key = std::string("\r\n") + name + ": ";
        const size_t at = m.find(key);
        if (at == std::string::npos)
            return {};
        const size_t from = at + key.size();
        return m.substr(from, m.find("\r\n", from) - from);
    }
    static std::string answer(const std::string &req, const char *status, const char *extra)
    {
        std::string a = std::string("SIP/2.0 ") + status + "\r\n";
        for (const char *h : {"Via", "From", "To", "Call-ID", "CSeq"})
            a += std::string(h) + ": " + header(req, h) + (std::string(h) == "To" ? ";tag=r" : "") + "\r\n";
        return a + extra + "Content-Length: 0\r\n\r\n";
    }
    static void feed(const std::string &text)
    {
        SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
        vSipExecute();
        vSipExecute();
    }
};

// REGISTER, 401, REGISTER with digest, 200: the whole exchange in process,
// from RegStart to the success report.
void BM_sipua_register_exchange(benchmark::State &state)
{
    AccountCore core;
    long ok = 0;
    for (auto _ : state) {
        ReleaseRegister(0);
        AccountCore::sent.clear();
        RegStart(0, 0);
        vSipExecute();
        if (AccountCore::sent.empty())
            break;
        const std::string first = AccountCore::sent.back();
        AccountCore::sent.clear();
        AccountCore::feed(AccountCore::answer(
            first, "401 Unauthorized",
            "WWW-Authenticate: Digest realm=\"192.0.2.10\", nonce=\"abc\", qop=\"auth\"\r\n"));
        if (AccountCore::sent.empty())
            break;
        const std::string second = AccountCore::sent.back();
        AccountCore::feed(AccountCore::answer(second, "200 OK", ""));
        ok += regparam[0].FailCount == 0;
        state.PauseTiming();
        s_now.tv_sec += 200; // the clean-up frees the finished transactions
        vSipExecute();
        state.ResumeTiming();
    }
    state.counters["registered"] = static_cast<double>(ok);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sipua_register_exchange)->Unit(benchmark::kMicrosecond);

// One periodic refresh and one periodic action pass over 8 registrations,
// 100 subscriptions with their dialogs and 100 calls, nothing due.
void BM_sipua_periodic_pass(benchmark::State &state)
{
    AccountCore core;
    for (int i = 0; i < 8; ++i) {
        vsip_message_t *reg = nullptr;
        const std::string registrar = "sip:192.0.2." + std::to_string(30 + i) + ":5060";
        const int rid = vua_register_build_initial_register("<sip:100@192.0.2.10>", registrar.c_str(),
                                                            nullptr, 3600, &reg, 0);
        vua_register_send_register(rid, reg);
    }
    vSipExecute();
    for (int i = 0; i < 100; ++i) {
        vsip_message_t *sub = nullptr;
        const std::string to = "<sip:" + std::to_string(300 + i) + "@192.0.2.10>";
        vua_subscribe_build_initial_request(&sub, to.c_str(), "<sip:100@192.0.2.10>", "", "dialog", 600, 0);
        AccountCore::sent.clear();
        vua_subscribe_send_initial_request(sub, 0);
        vSipExecute();
        if (!AccountCore::sent.empty())
            AccountCore::feed(AccountCore::answer(AccountCore::sent.back(), "200 OK",
                                                  "Contact: <sip:300@192.0.2.10>\r\nExpires: 600\r\n"));
    }
    for (int i = 0; i < 100; ++i)
        AccountCore::feed(request("INVITE", 5000 + i, "Contact: <sip:200@192.0.2.10>\r\n"));
    int subs = 0, calls = 0;
    for (vua_subscribe_t *s = vua.j_subscribes; s; s = s->next)
        subs += s->s_dialogs != nullptr;
    for (vua_call_t *c = vua.j_calls; c; c = c->next)
        ++calls;
    const time_t base = s_now.tv_sec;
    long i = 0;
    for (auto _ : state) {
        s_now.tv_sec = base + (i++ & 1); // a new second for each pass, the ages unchanged
        vua_automatic_refresh();
        vua_automatic_action();
    }
    state.counters["registrations"] = 8;
    state.counters["subscription_dialogs"] = subs;
    state.counters["calls"] = calls;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_sipua_periodic_pass)->Unit(benchmark::kMicrosecond);

} // namespace
