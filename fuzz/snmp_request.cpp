// Fuzzes the SNMP agent with arbitrary datagrams: decoding, the community
// check, every handler and the answer's encoding, over the whole MIB.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "iNet/snmpd/snmp.h"

namespace
{

bool Setup()
{
    std::snprintf(g_r_community, sizeof g_r_community, "morvex");
    std::snprintf(g_w_community, sizeof g_w_community, "quendor");
    return mib_build() == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Setup();
    if (!ready || size == 0 || size > SNMP_BUFFER)
        return 0;
    static uint8_t packet[SNMP_BUFFER];
    std::memcpy(packet, data, size);
    client_t client{0, 0x7F000001, 4000, packet, size, 0};
    request_t request{};
    decode_snmp_request(&request, &client);
    snmp(&client);
    if (client.size > SNMP_BUFFER)
        __builtin_trap();
    return 0;
}
