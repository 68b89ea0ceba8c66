// Transaction layer hot paths among 0, 100 and 1,000 live transactions:
// finding the transaction of a received response, the same from the
// datagram's text (parse and match), and an OPTIONS answered by a new server
// transaction; and one whole SIP tick (timer scans and execute loops of the
// four kinds) over 128 idle transactions.
#include "SipStack/vsip_transaction.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{

vsip_message_t *parse(const std::string &text)
{
    auto *m = (vsip_message_t *)vsip_malloc(sizeof(vsip_message_t));
    vsip_message_init(m);
    vsip_message_parse(m, text.data(), text.size());
    return m;
}

std::string options(int i, int code)
{
    std::string start =
        code ? "SIP/2.0 " + std::to_string(code) + " OK" : "OPTIONS sip:bob@192.0.2.10 SIP/2.0";
    return start + "\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKbench" + std::to_string(i) +
           "\r\nFrom: <sip:a@127.0.0.1>;tag=f" + std::to_string(i) + "\r\nTo: <sip:bob@192.0.2.10>" +
           (code ? ";tag=t" : "") + "\r\nCall-ID: bench" + std::to_string(i) +
           "@127.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

int no_send(vsip_transaction_t *, vsip_message_t *, char *, uint16_t, int, int)
{
    return 0;
}

struct Stack {
    vsip_t *stack = nullptr;
    explicit Stack(int n)
    {
        vsip_init(&stack);
        vsip_set_cb_send_message(stack, no_send);
        for (int i = 0; i < n; ++i) {
            vsip_message_t *req = parse(options(i, 0));
            vsip_transaction_t *tr = nullptr;
            vsip_transaction_init(&tr, NICT, stack, req);
            vsip_transaction_add_event(tr, vsip_new_outgoing_sipmessage(req));
        }
        vsip_nict_execute(stack); // all sent, now idle in NICT_TRYING
    }
    ~Stack()
    {
        while (auto *tr = (vsip_transaction_t *)vsip_list_get(&stack->vsip_nict_transactions, 0))
            vsip_transaction_free(tr);
        vsip_release(stack);
    }
};

// The response belongs to the last transaction made (the longest walk
// through a list); with none live it finds nothing.
void BM_siptx_lookup(benchmark::State &state)
{
    int n = (int)state.range(0);
    Stack s(n);
    vsip_message_t *resp = parse(options(n > 0 ? n - 1 : 0, 200));
    vsip_event_t evt{RCV_STATUS_2XX, 0, resp, 0};
    for (auto _ : state)
        benchmark::DoNotOptimize(vsip_find_transaction(s.stack, &evt));
    state.SetItemsProcessed(state.iterations());
    state.counters["live_transactions"] = n;
    vsip_message_free(resp);
}
BENCHMARK(BM_siptx_lookup)->Arg(0)->Arg(100)->Arg(1000);

// A received answer from its text: parse, then match.
void BM_siptx_receive(benchmark::State &state)
{
    int n = (int)state.range(0);
    Stack s(n);
    const std::string text = options(n > 0 ? n - 1 : 0, 200);
    for (auto _ : state) {
        vsip_event_t *evt = vsip_parse(text.data(), text.size());
        benchmark::DoNotOptimize(vsip_find_transaction(s.stack, evt));
        vsip_event_free(evt);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["live_transactions"] = n;
}
BENCHMARK(BM_siptx_receive)->Arg(0)->Arg(100)->Arg(1000);

// An OPTIONS beside n answered ones (server transactions waiting out their
// timer J): parsed, matched against them (none matches), a new server
// transaction filed and its 200 sent; then the oldest transaction ends, as
// their timers J end in the order they began, so n stay live.
void BM_siptx_options_answer(benchmark::State &state)
{
    int n = (int)state.range(0);
    vsip_t *stack = nullptr;
    vsip_init(&stack);
    static int sends;
    sends = 0;
    vsip_set_cb_send_message(stack, [](vsip_transaction_t *, vsip_message_t *, char *, uint16_t, int, int) {
        ++sends;
        return 0;
    });
    auto answer = [&](int i) {
        const std::string req = options(i, 0), ok = options(i, 200);
        vsip_event_t *evt = vsip_parse(req.data(), req.size());
        if (vsip_find_transaction(stack, evt)) {
            vsip_event_free(evt);
            return;
        }
        vsip_transaction_t *tr = nullptr;
        vsip_transaction_init(&tr, NIST, stack, evt->sip);
        vsip_transaction_add_event(tr, evt);
        vsip_transaction_add_event(tr, vsip_new_outgoing_sipmessage(parse(ok)));
        while (auto *e = (vsip_event_t *)vsip_fifo_tryget(&tr->transactionff))
            vsip_transaction_execute(tr, e);
    };
    for (int i = 0; i < n; ++i)
        answer(i);
    sends = 0;
    int next = n;
    for (auto _ : state) {
        answer(next++);
        vsip_transaction_free((vsip_transaction_t *)vsip_list_get(&stack->vsip_nist_transactions, 0));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["live_transactions"] = n;
    state.counters["answers_sent"] = benchmark::Counter(sends, benchmark::Counter::kAvgIterations);
    while (auto *tr = (vsip_transaction_t *)vsip_list_get(&stack->vsip_nist_transactions, 0))
        vsip_transaction_free(tr);
    vsip_release(stack);
}
BENCHMARK(BM_siptx_options_answer)->Arg(0)->Arg(100)->Arg(1000);

void BM_siptx_tick_128_idle(benchmark::State &state)
{
    Stack s(128);
    for (auto _ : state) {
        vsip_timers_ict_execute(s.stack);
        vsip_timers_nict_execute(s.stack);
        vsip_timers_ist_execute(s.stack);
        vsip_timers_nist_execute(s.stack);
        vsip_ict_execute(s.stack);
        vsip_nict_execute(s.stack);
        vsip_ist_execute(s.stack);
        vsip_nist_execute(s.stack);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_siptx_tick_128_idle);

} // namespace
