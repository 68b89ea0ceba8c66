// The SNMP agent answers in the UDP service's receive thread, so a request's
// whole handling (decode, handlers, encode) delays every other socket: a
// GETBULK that fills the answer's 90 values is the longest one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "iNet/snmpd/snmp.h"

namespace
{

std::vector<uint8_t> tlv(uint8_t tag, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> out{tag};
    if (body.size() >= 128)
        out.push_back(0x81);
    out.push_back(static_cast<uint8_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Two walks of the whole MIB side by side, 100 steps wanted: 90 values.
std::vector<uint8_t> bulk_request()
{
    const std::vector<uint8_t> oid = {0x2B, 6, 1};
    std::vector<uint8_t> vb = tlv(0x30, [&] {
        std::vector<uint8_t> b = tlv(0x06, oid);
        b.insert(b.end(), {0x05, 0});
        return b;
    }());
    std::vector<uint8_t> list = vb;
    list.insert(list.end(), vb.begin(), vb.end());
    std::vector<uint8_t> pdu = tlv(0x02, {7});
    for (const auto &p : {tlv(0x02, {0}), tlv(0x02, {100}), tlv(0x30, list)})
        pdu.insert(pdu.end(), p.begin(), p.end());
    std::vector<uint8_t> msg = tlv(0x02, {1});
    for (const auto &p : {tlv(0x04, {'m', 'o', 'r', 'v', 'e', 'x'}), tlv(0xA5, pdu)})
        msg.insert(msg.end(), p.begin(), p.end());
    return tlv(0x30, msg);
}

void BM_SnmpGetBulk90(benchmark::State &state)
{
    std::snprintf(g_r_community, sizeof g_r_community, "morvex");
    mib_build();
    const std::vector<uint8_t> req = bulk_request();
    uint8_t packet[SNMP_BUFFER];
    size_t answer = 0;
    for (auto _ : state) {
        std::memcpy(packet, req.data(), req.size());
        client_t c{0, 0x7F000001, 4000, packet, req.size(), 0};
        snmp(&c);
        answer = c.size;
        benchmark::DoNotOptimize(packet);
    }
    state.counters["answer_bytes"] = static_cast<double>(answer);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SnmpGetBulk90);

} // namespace
