// Calls of the SIP user agent: an SDP offer (six codecs, an SRTP key)
// built and read; one whole call in process (INVITE out, 180, 200, ACK,
// BYE and its 200) with every datagram kept in memory; the pool blocks
// held by each live call.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgStore.h"
#include "Global/build_profile.h"
#include "SIP/sip_pro.h"
#include "SIP/vua_call.h"
#include "SIP/vua_sdp.h"
#include "SIP/vua_translate.h"
#include "SipStack/vsip_port.h"
#include "support/temp_dev_root.h"

namespace
{

// Every datagram the user agent sends, in order, as filled by the udp_send hook. Callers clear it
// before a step so that the first entry is the message that step produced.
std::vector<std::string> g_sent;

// Sets up one configured user agent without a network. The order matters: profile, defaults,
// single settings, save, and only then vua_init, so the agent starts with the finished
// configuration.
struct Account {
    TempDevRoot root{"calls"};
    Account()
    {
        BuildProfile p = BuildProfileOfThisBuild();
        p.deviceType = DEVICE_TYPE_PHONE_4LINE_A;
        p.isPhone = 1;
        p.aidNums = 4;
        BuildProfileSetForTest(p);
        SetDefaultCfg(&CfgBuffer);
        // Settings by number, laid over the defaults; applied before SetDefaultCfg they would be
        // overwritten.
        const std::pair<uint16_t, const char *> keys[] = {
            {8, "1"},           {9, "192"},  {10, "0"},  {11, "2"}, {12, "20"}, {271, "1"},
            {47, "192.0.2.10"}, {35, "100"}, {57, "0"},  {58, "8"}, {59, "18"}, {60, "4"},
            {61, "9"},          {62, "2"},   {183, "1"}, {851, "1"}};
        for (auto [k, v] : keys)
            WebsSetCfgValue(k, v, 0, 0);
        SaveCfg2Flash(0);
        SipProResetForTest();
        vua_init();
        const int one = 1;
        vua_set_option(VUA_OPT_DONT_SEND_101, &one);
        // Copies the datagram by its length, since the buffer belongs to the caller, and returns 0
        // to report it as sent.
        gVuaHooks.udp_send = [](int, uint32_t, uint16_t, uint32_t, uint16_t, const void *d, unsigned n) {
            g_sent.emplace_back(static_cast<const char *>(d), n);
            return 0;
        };
        gSipTuHooks.Send = nullptr;
    }
    ~Account()
    {
        // The agent is released while the hook is still set, so anything it sends on the way out
        // still has somewhere to go.
        vua_release();
        gVuaHooks.udp_send = nullptr;
        BuildProfileResetForTest();
    }
};

MEDIA_INFO Local()
{
    MEDIA_INFO m{};
    m.wMediaIP = 0xC0000214;
    m.MediaPort = 11780;
    m.is_srtp = 1;
    m.profile = 1;
    // Fixed key bytes make every offer the same. The cast wraps above 255: i = 24 gives 264,
    // stored as 8.
    for (int i = 0; i < 30; ++i)
        m.key_sender[i] = static_cast<uint8_t>(i * 11);
    return m;
}

void BM_SdpOfferBuild(benchmark::State &state)
{
    Account a;
    MEDIA_INFO m = Local();
    char body[SDP_PRINT_SIZE];
    int len = 0;
    for (auto _ : state) {
        eX_sdp_message_pro(body, &len, &m, 0, SDP_KIND_OFFER, sizeof body);
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdpOfferBuild);

void BM_SdpOfferRead(benchmark::State &state)
{
    Account a;
    MEDIA_INFO m = Local();
    char body[SDP_PRINT_SIZE];
    int len = 0;
    // The offer is built once outside the loop, so only reading it is timed.
    eX_sdp_message_pro(body, &len, &m, 0, SDP_KIND_OFFER, sizeof body);
    for (auto _ : state) {
        auto *sdp = static_cast<sdp_message_t *>(vsip_malloc(sizeof(sdp_message_t)));
        sdp_message_init(sdp);
        sdp_message_parse(sdp, body);
        MEDIA_INFO peer{};
        GetMediaInfoFromSdp(0, sdp, &peer);
        benchmark::DoNotOptimize(peer);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SdpOfferRead);

// Returns the first header line of that name without its line end, or an empty string if there is
// none. Searching from the preceding CRLF makes the name match only at the start of a line; at + 2
// then skips that CRLF. The match is case-sensitive.
std::string Line(const std::string &msg, const std::string &name)
{
    const size_t at = msg.find("\r\n" + name + ": ");
    return at == std::string::npos ? std::string() : msg.substr(at + 2, msg.find("\r\n", at + 2) - at - 2);
}

// Builds the far side's answer out of the request's own Via, From, To, Call-ID and CSeq, so the
// stack can match it to its transaction. The tag is added for answers to the INVITE, whose To has
// none yet; a BYE inside the dialog already carries it, so tag is false there.
std::string Reply(const std::string &req, int status, bool tag = true)
{
    return "SIP/2.0 " + std::to_string(status) + " X\r\n" + Line(req, "Via") + "\r\n" + Line(req, "From") +
           "\r\n" + Line(req, "To") + (tag ? ";tag=far" : "") + "\r\n" + Line(req, "Call-ID") + "\r\n" +
           Line(req, "CSeq") + "\r\nContact: <sip:200@192.0.2.30:5060>\r\nContent-Length: 0\r\n\r\n";
}

// Parses one message as if it had arrived, then runs the stack three times, so that work one pass
// leaves behind can be done by the next before the caller looks at the result.
void Feed(const std::string &text)
{
    SIPParse(text.data(), static_cast<int>(text.size()), 0xC000020A, 5060, 0);
    for (int i = 0; i < 3; ++i)
        vSipExecute();
}

// One call: the INVITE placed, 180, 200 (ACK), BYE and its 200; the call
// record then goes with the stack's transaction ends.
int OneCall()
{
    MEDIA_INFO m = Local();
    vsip_message_t *inv = nullptr;
    vua_call_build_initial_invite(&inv, "<sip:200@192.0.2.10:5060>", "<sip:100@192.0.2.10:5060>", nullptr,
                                  "SIP Call", 0, &m);
    g_sent.clear();
    const int cid = vua_call_send_initial_invite(inv, 0);
    vSipExecute();
    // A copy, not a reference: the calls to Feed can add to g_sent and move its strings, and the
    // list is cleared before the BYE.
    const std::string invite = g_sent.empty() ? std::string() : g_sent[0];
    Feed(Reply(invite, 180));
    Feed(Reply(invite, 200));
    vua_call_t *c = nullptr;
    // The dialog id is read only after the 200 has been fed; it stays -1 if the call or its dialog
    // is not found.
    int did = -1;
    if (vua_call_find(cid, &c) == 0 && c && c->c_dialogs)
        did = c->c_dialogs->d_id;
    // Cleared again, so the search below sees only what ending the call sends.
    g_sent.clear();
    vua_call_terminate(cid, did, 0);
    vSipExecute();
    for (const std::string &s : g_sent)
        if (s.rfind("BYE ", 0) == 0)
            Feed(Reply(s, 200, false));
    return cid;
}

void BM_WholeCallInProcess(benchmark::State &state)
{
    Account a;
    for (auto _ : state) {
        benchmark::DoNotOptimize(OneCall());
        // Free what the ended calls left.
        while (vua.j_calls) {
            vua_call_t *c = vua.j_calls;
            // Unlinked before it is freed: this moves the list head on, which is what ends the
            // loop.
            vua_list_remove(vua.j_calls, c);
            vua_call_free(c);
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WholeCallInProcess);

// Pool blocks held per answered, live call (call and dialog records, the
// stack's transactions, messages and dialog); a block is at most 8 KB.
void BM_MemoryPerLiveCall(benchmark::State &state)
{
    Account a;
    const int calls = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const long before = vsip_port_live_blocks();
        // Each call gets a 200 but no BYE, so all of them are still live when the blocks are
        // counted.
        for (int i = 0; i < calls; ++i) {
            MEDIA_INFO m = Local();
            vsip_message_t *inv = nullptr;
            vua_call_build_initial_invite(&inv, "<sip:200@192.0.2.10:5060>", "<sip:100@192.0.2.10:5060>",
                                          nullptr, "SIP Call", 0, &m);
            g_sent.clear();
            vua_call_send_initial_invite(inv, 0);
            vSipExecute();
            if (!g_sent.empty())
                Feed(Reply(g_sent[0], 200));
        }
        // The average over this round's calls; each iteration overwrites the counter, so the last
        // one is reported.
        state.counters["blocks_per_call"] =
            static_cast<double>(vsip_port_live_blocks() - before) / static_cast<double>(calls);
        state.PauseTiming();
        // Releasing and starting the agent again drops the live calls, so the next round's count
        // begins without them. It is not timed.
        vua_release();
        vua_init();
        state.ResumeTiming();
    }
}
// The iteration count is fixed at three rounds of 50 calls, since the result is the counter and
// not the time.
BENCHMARK(BM_MemoryPerLiveCall)->Arg(50)->Iterations(3);

} // namespace

// Supplies main for the benchmarks linked into this program; a second one would clash at link
// time.
BENCHMARK_MAIN();
