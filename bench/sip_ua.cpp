// SIP process and user-agent core hot paths: a received datagram (4111)
// through SIPParse and the transaction match among 0, 100 and 1,000 live
// transactions; numbering (vua_update) over 1,000 calls; one core event
// added to the queue and taken again.
#include <benchmark/benchmark.h>

#include <string>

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

} // namespace
