// SIP process and user-agent core hot paths: a received datagram (4111)
// through SIPParse and the transaction match among 0, 100 and 1,000 live
// transactions; numbering (vua_update) over 1,000 calls; one core event
// added to the queue and taken again; a flood of 10,000 OPTIONS at 500/s
// on the stack's clock with the memory it holds before and after the
// 180 s sweep; a burst of 50 NOTIFYs until all are answered.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "RTOS/oss/oss_msg.h"
#include "SIP/sip_pro.h"
#include "SIP/vua.h"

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

// 10,000 OPTIONS, 500 in each second of the stack's clock, each datagram
// followed by the stack pass as in the SIP process. Nothing caps what the
// flood leaves until the clean-up ages pass: the counters show the kernel
// pool buffers and stack blocks held at the peak and after 181 s more.
void BM_sipua_options_flood(benchmark::State &state)
{
    for (auto _ : state) {
        ClockedCore core;
        const long rss_before = rss_kb();
        const long ub_before = OSS_UBOutstanding(), blocks_before = vsip_port_live_blocks();
        long ub_peak = 0, blocks_peak = 0, tr_peak = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 10000; ++i) {
            const std::string text = request("OPTIONS", i, "");
            SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
            vSipExecute();
            if (i % 500 == 499) {
                ++s_now.tv_sec;
                ub_peak = std::max(ub_peak, OSS_UBOutstanding() - ub_before);
                blocks_peak = std::max(blocks_peak, vsip_port_live_blocks() - blocks_before);
                tr_peak = std::max(tr_peak, static_cast<long>(vsip_list_size(&vua.j_transactions)));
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
    }
}
BENCHMARK(BM_sipua_options_flood)->Iterations(1)->Unit(benchmark::kMillisecond);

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

} // namespace
