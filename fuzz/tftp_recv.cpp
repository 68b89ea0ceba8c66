// The TFTP receive step over a run of datagrams (each: a length byte pair,
// then its bytes): nothing is stored past the buffer, blocks are stored in
// order, and the transfer ends on the first refusal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "RTOS/midware/log/zv_log.h"
#include "iNet/tftpc/tftpc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = [] {
        zv_set_lcd_log_hook([](const char *) {});
        return true;
    }();
    (void)quiet;
    std::vector<char> img(3000, '\x5a');
    TftpRecvState st;
    st.img = img.data();
    st.cap = 2048;
    datasize = 512;
    size_t at = 0;
    while (at + 2 <= size) {
        size_t len = (static_cast<size_t>(data[at]) << 8 | data[at + 1]) % 1100;
        at += 2;
        if (len > size - at)
            len = size - at;
        // Each datagram in a buffer of its own size, so a read past it is caught.
        std::vector<uint8_t> d(data + at, data + at + len);
        at += len;
        int ack = -1, illegal = 0;
        const int before = st.revc2memCount;
        const int r = TftpRecvStep(st, d.data(), static_cast<int>(d.size()), &ack, &illegal);
        if (st.off_set > st.cap || st.revc2memCount < before || st.revc2memCount > before + 1)
            std::abort();
        if (r < 0 && r != -4)
            break;
    }
    for (size_t i = 2048; i < img.size(); ++i)
        if (img[i] != '\x5a')
            std::abort();
    return 0;
}
