// Fuzzes the LLDP agent's receive walk with arbitrary frames: the TLV walk,
// its error counts and the voice policy it may take over.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "iNet/lldp/lldp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static uint8_t buf[1500];
    if (size > sizeof buf)
        return 0;
    std::memcpy(buf, data, size);
    lldp_port port{};
    port.mtu = sizeof buf;
    port.rx.frame = buf;
    port.rx.recvsize = size;
    rxProcessFrame(&port);
    return 0;
}
