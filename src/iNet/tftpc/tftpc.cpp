// The TFTP client: the request, the receive loop with its waits, the
// first-block judgement, the font variant and the send direction.
#include "iNet/tftpc/tftpc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "RTOS/midware/imgcheck/img_check.h"
#include "RTOS/midware/log/zv_log.h"
#include "host/net_map.h"
#include "host/paths.h"
#include "iNet/httpc/font_sink.h"
#include "iNet/httpc/httpc.h"

// Shared by both directions: the size of a full DATA block, and the mark below which a block
// counts as the file's last. Receive sets it to 512 again at the start of each transfer.
int datasize = 512;
std::uint16_t ackfreq = 1;
int debug = 0;
const char err_msg[7][40] = {"Not defined, see error message if any",
                             "File not fount",
                             "Access Violation",
                             "Disk full, or allocation exceeded",
                             "Illegal TFTP operation",
                             "Unknown transfer ID",
                             "File already exists"};
// tsend takes the first entry too, for its wait for ACK 0.
int TftpcWaitMs[2] = {2000, 18000};

namespace
{

// Holds the outgoing request packet while Request builds and sends it. It is one static buffer, so
// two requests must not be built at once.
char buf[8192];
// Well above a full DATA packet of 4 + 512 = 516 bytes, so an oversized block arrives with its
// excess visible and TftpRecvStep can refuse it instead of storing a cut one.
constexpr int kRecvMax = 1035;
// Equals 10240 full blocks of 512 bytes, so whole blocks fill the part exactly.
constexpr int kFontPart = 5242880; // 5 MiB held before each flash write

// Filled by position: the order has to follow the members of UpgradeJudgeTexts, and each text must
// keep its conversion specifiers.
const UpgradeJudgeTexts kTexts{
    "TFTPC Got %s wrong, will be %s\n",
    "TFTPC Ready to Update the %s!!!\n",
    "TFTP %s is the same as old, need not upgrade\n",
    "there is a same version in the flash,reboot to run it\n",
    "the version obtained is too old...\n",
    "AutoP: NewCfgCheckSum: 0x%x CurCfgCheckSum: 0x%x\n",
    "TFTPC Got cfg file is the same as old, need not upgrade\n",
    "TFTPC Ready to UPdate Cfg file...\n",
    "TFTP: upgrade file %s is the same as old, need not upgrade\n",
    "TFTP Ready to Update the %s !!!\n",
};

struct Peer {
    std::uint32_t addr; // host order
    std::uint16_t port; // the request's port, then the transfer id
};

Peer FromSockaddr(const sockaddr_in &s)
{
    return Peer{ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
}

// True only when the full length was reported sent; an error and a short send both give false.
bool SendTo(int sock, const void *data, int len, std::uint32_t addr, std::uint16_t port)
{
    return host::net_sendto(sock, data, static_cast<std::size_t>(len), 0, addr, port) == len;
}

// The head is opcode 4, then the block number with its high byte first: block 258 goes out as 0,
// 4, 1, 2.
bool SendAck(int sock, const Peer &to, int block)
{
    const std::uint8_t ack[4] = {0, 4, static_cast<std::uint8_t>(block >> 8),
                                 static_cast<std::uint8_t>(block)};
    return SendTo(sock, ack, 4, to.addr, to.port);
}

// The %c conversions write real zero bytes, which snprintf counts, and the + 1 sends the text's
// closing NUL as well: "Bad/Unknown TID" (15 characters) makes 4 + 15 + 1 = 20 bytes. A text may
// have at most 59 characters, because n is the length before any cut to pkt.
void SendError(int sock, std::uint32_t addr, std::uint16_t port, int code, const char *text)
{
    char pkt[64];
    const int n = std::snprintf(pkt, sizeof pkt, "%c%c%c%c%s", 0, 5, 0, code, text) + 1;
    if (!SendTo(sock, pkt, n, addr, port))
        zv_printf("TFTPC: Mismatch in number of sent bytes while trying to send mode error packet\n");
}

// The receive loop shared by the file and the font: `font` streams the held
// bytes to flash and counts the total.
struct Font {
    FontSink sink;
    explicit Font(char *img)
    {
        sink.tag = "TFTPC";
        sink.buf = img;
        sink.part = kFontPart;
    }
    // Closing in the destructor covers every way out of Receive, failures included.
    ~Font() { FontSinkClose(&sink); }
};

// The outer loop runs once per stored block, the inner one reads datagrams until a block is taken.
// With `font` null the file collects in `img` and its first block is judged; otherwise `img` is
// only the sink's part, reused as it drains. The socket stays open for the caller to close.
int Receive(const char *file, sockaddr_in server, int sock, char *img, std::size_t cap, Font *font)
{
    (void)file;
    // poll may report a datagram that the read then does not get. Non-blocking, that read returns
    // EAGAIN and counts as a failed wait; blocking, it could outlast both the wait and the
    // download bound.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    Peer srv = FromSockaddr(server);
    bool tidKnown = false;
    TftpRecvState st;
    st.img = img;
    st.cap = cap;
    datasize = 512; // no block size option is asked for
    st.n = datasize + 4;
    bool transmitting = false;
    // One clock for the whole transfer, created outside the loop so that arriving blocks do not
    // extend it.
    const DownloadClock clock(DownloadBoundMs());
    std::uint8_t rx[kRecvMax + 1];
    for (;;) {
        std::memset(rx, 0, sizeof rx);
        // The final ACK is held back to here, after the last block has passed the flash write or
        // the judgement. A failure there returns earlier, so the server gets no ACK for that last
        // block.
        if (st.done) {
            if (!SendAck(sock, srv, st.rcount)) {
                zv_printf("TFTPC: Mismatch in number of sent bytes\n");
                return -1;
            }
            // For a font, off_set is only the position within the current part, so the length
            // comes from the sink's running total.
            return font != nullptr ? static_cast<int>(font->sink.total) : static_cast<int>(st.off_set);
        }
        // Counted per block: each block taken starts again with three waits.
        int waits = 0;
        bool timedOut = false;
        bool taken = false;
        // One wait runs to its end however many datagrams are ignored in it.
        std::optional<DownloadClock> wait;
        while (!taken) {
            if (waits >= 3) {
                zv_printf("TFTPC: Data recieve Timeout. Aborting transfer\n");
                // -3 needs the last of the three waits to have ended without a datagram. A last
                // wait that ended in a receive error gives -1, and so does a font in either case.
                return timedOut && font == nullptr ? -3 : -1;
            }
            if (clock.Over()) {
                zv_printf("TFTPC: the file did not arrive within %ld s, transfer aborted\n",
                          clock.BoundMs() / 1000);
                return -1;
            }
            // Created only when no wait is running. After an ignored datagram the old one goes on,
            // so stray traffic cannot lengthen it: 1500 ms into a 2000 ms wait, about 500 ms
            // remain.
            if (!wait)
                wait.emplace(TftpcWaitMs[transmitting ? 1 : 0]);
            pollfd p{sock, POLLIN, 0};
            const int r = poll(&p, 1, clock.Wait(static_cast<int>(wait->LeftMs())));
            if (r <= 0) {
                // When the whole download's bound has run out, the check at the loop's top ends
                // the transfer, and this is not logged or counted as a silent wait.
                if (clock.Over())
                    continue;
                zv_printf("TFTPC: timeout! there is no data arrived!\n");
                timedOut = true;
                zv_printf("TFTPC: Timeout waiting for data (errno: %d == %d n: %d)\n", errno, 11, -1);
                ++waits;
                wait.reset();
                continue;
            }
            std::uint32_t fromAddr = 0;
            std::uint16_t fromPort = 0;
            const ssize_t n = host::net_recvfrom(sock, rx, kRecvMax, 0, &fromAddr, &fromPort);
            timedOut = false;
            if (n < 0) {
                zv_printf("TFTPC: received data error!\n");
                if (errno == EAGAIN)
                    zv_printf("TFTPC: Timeout waiting for data (errno: %d == %d n: %d)\n", errno, 11, -1);
                else
                    zv_printf("TFTPC: The server could not receive from the client (errno: %d n: %d)\n",
                              errno, static_cast<int>(n));
                ++waits;
                wait.reset();
                continue;
            }
            // Checked before the port is learned, so a datagram from another host cannot fix the
            // transfer id.
            if (fromAddr != srv.addr) {
                zv_printf("TFTPC: Error recieving file (data from invalid address)\n");
                continue;
            }
            // A TFTP server answers from a fresh port, its transfer id, not from the one the
            // request went to. The first datagram from its address fixes that port, and all ACKs
            // go there from then on. A later datagram from another port is answered with error 5
            // while the transfer continues.
            if (!tidKnown) {
                tidKnown = true;
                srv.port = fromPort;
            } else if (fromPort != srv.port) {
                zv_printf("TFTPC: Error recieving file (data from invalid tid)\n");
                SendError(sock, fromAddr, fromPort, 5, "Bad/Unknown TID");
                continue;
            }
            // Kept to tell the font sink how many bytes this step added.
            const std::size_t before = st.off_set;
            int illegal = 0, ack = 0;
            const int step = TftpRecvStep(st, rx, static_cast<int>(n), &ack, &illegal);
            if (step == -4)
                continue;
            if (step < 0) {
                if (illegal)
                    SendError(sock, srv.addr, srv.port, 4, "Illegal operation");
                return step;
            }
            if (step == 2) {
                // Our ACK of that block was lost: acknowledged again, nothing stored.
                if (!SendAck(sock, srv, ack))
                    return -1;
                continue;
            }
            if (font != nullptr) {
                // The block landed in the sink's part; a failed flash write ends the download.
                FontSink &sink = font->sink;
                // The sink is told of the bytes first and ended only after the short last block;
                // `||` skips FontSinkEnd when FontSinkTook has failed.
                if (FontSinkTook(&sink, static_cast<int>(st.off_set - before)) < 0 ||
                    (st.done && FontSinkEnd(&sink) < 0))
                    return -1;
                // The next block is copied to img + off_set, so the offset must follow what the
                // sink still holds once it has written a part out.
                st.off_set = static_cast<std::size_t>(sink.held);
            }
            // With ackfreq at 1 the remainder is 0 for every number, block 0 after the 16-bit wrap
            // included (-1 % 1 is 0).
            if ((ack - 1) % ackfreq == 0 || ack == 1) {
                // From here on the waits use the second, longer entry of TftpcWaitMs.
                transmitting = true;
                // The last block's ACK is the final one, sent above.
                if (!st.done && !SendAck(sock, srv, ack))
                    return -1;
            }
            taken = true;
        }
        // The first-block judgement, on what is stored (a file of any length).
        if (st.revc2memCount == 1 && font == nullptr &&
            UpgradeJudgeBlock(kTexts, reinterpret_cast<const std::uint8_t *>(img), st.off_set) != 0)
            return -1;
    }
}

// Tries a dotted IPv4 address first, then the resolver hook. Request applies htonl to either
// result, so the hook has to deliver host order as well.
bool Resolve(const char *addr, std::uint32_t *out)
{
    in_addr a{};
    if (addr != nullptr && inet_pton(AF_INET, addr, &a) == 1) {
        *out = ntohl(a.s_addr);
        return true;
    }
    // Names go to the program's resolver, never the machine's.
    return addr != nullptr && gHttpcHooks.resolvGetHostByName != nullptr &&
           gHttpcHooks.resolvGetHostByName(addr, out) == 0;
}

// On 0 the caller owns the socket and must close it; on -1 none is left open. The transfer has to
// go on over this same socket, since the server sends its answer to the port the request came
// from.
int Request(const char *addr, std::uint16_t port, const char *bootfile, int opcode, int *sockOut,
            sockaddr_in *server)
{
    std::uint32_t ip = 0;
    if (!Resolve(addr, &ip)) {
        zv_printf("TFTPC: Client could not get host address information");
        return -1;
    }
    const int sock = host::net_udp_socket();
    if (sock < 0) {
        zv_printf("TFTPC: Socket could not be created");
        return -1;
    }
    *server = sockaddr_in{};
    server->sin_family = AF_INET;
    server->sin_addr.s_addr = htonl(ip);
    server->sin_port = htons(port);
    debug = 0;
    std::memset(buf, 0, sizeof buf);
    const int len = req_packet(opcode, bootfile, "octet", buf, sizeof buf);
    if (len < 0 || !SendTo(sock, buf, len, ip, port)) {
        close(sock);
        zv_printf("TFTPC: sendto has returend an error");
        return -1;
    }
    ip_port(*server);
    *sockOut = sock;
    return 0;
}

} // namespace

// Works on one datagram without touching a socket, leaving all sending to the caller. `st` changes
// only when a block is stored (0 or 1), and *ackBlock is set only for 0, 1 and 2.
int TftpRecvStep(TftpRecvState &st, const std::uint8_t *d, int len, int *ackBlock, int *sendIllegal)
{
    *sendIllegal = 0;
    if (len < 4)
        return -4; // not even a head
    if (d[0] != 0)
        zv_printf("TFTPC: bad first nullbyte!\n");
    const int op = d[1];
    const int block = (d[2] << 8) | d[3];
    if (op != 3) {
        zv_printf(
            "TFTPC: Badly ordered/invalid data packet (Got OP: %d Block: %d) (Wanted Op: 3 Block: %d)\n", op,
            block, st.revc2memCount + 1);
        // The 18 is the 4-byte head plus the 14 compared characters, which keeps memcmp within the
        // datagram. The text alone decides between -2 and -1.
        if (len >= 18 && std::memcmp(d + 4, "File not found", 14) == 0) {
            zv_printf("TFTPC: No such File\n");
            return -2;
        }
        if (op > 5)
            *sendIllegal = 1;
        return -1;
    }
    // The count runs on while the number in the packet has 16 bits: after 65535 stored blocks the
    // next expected number is 65536 & 0xFFFF = 0, then 1.
    const int expected = (st.revc2memCount + 1) & 0xFFFF;
    if (block != expected) {
        // The block before again (the server missed our ACK) is acknowledged
        // again; any other number is no block to take and waits out its time.
        zv_printf("rcount [%d]this_block[%d]revc2memCount+1:[%d]\n", block, st.revc2memCount,
                  st.revc2memCount + 1);
        // Without the count check, a block 0 arriving before anything was stored would pass as a
        // repeat and be acknowledged.
        if (st.revc2memCount > 0 && block == (st.revc2memCount & 0xFFFF)) {
            *ackBlock = block;
            return 2;
        }
        return -4;
    }
    // Cannot go below zero, as datagrams under 4 bytes were turned away above. Zero is valid: a
    // 1024-byte file comes as two full blocks and an empty third that ends it.
    const auto data = static_cast<std::size_t>(len - 4);
    // No block size option was asked for: a block holds at most 512 bytes.
    if (data > static_cast<std::size_t>(datasize)) {
        zv_printf("TFTPC: block %d of %ld bytes is above the block size %d\n", block, static_cast<long>(data),
                  datasize);
        *sendIllegal = 1;
        return -1;
    }
    // The caller's buffer bounds the file.
    if (st.off_set + data > st.cap) {
        zv_printf("TFTPC: file is above the buffer of %ld bytes\n", static_cast<long>(st.cap));
        return -1;
    }
    std::memcpy(st.img + st.off_set, d + 4, data);
    st.off_set += data;
    ++st.revc2memCount;
    st.n = len;
    // The wrapped number as received, which the final ACK needs, unlike the unwrapped
    // revc2memCount.
    st.rcount = block;
    // Only the expected block, when short, ends the file.
    st.done = data < static_cast<std::size_t>(datasize);
    *ackBlock = block;
    return st.done ? 1 : 0;
}

// Lays out the opcode, the name and the mode, each string with its NUL, and returns the length:
// "a.bin" with "octet" gives 2 + 6 + 6 = 14 bytes. An empty or null name, or a packet above
// `size`, gives -1 with nothing written.
int req_packet(int opcode, const char *filename, const char *mode, char *out, std::size_t size)
{
    const std::size_t f = filename != nullptr ? std::strlen(filename) : 0;
    const std::size_t m = mode != nullptr ? std::strlen(mode) : 0;
    if (out == nullptr || f == 0 || 2 + f + 1 + m + 1 > size) {
        zv_printf("TFTPC: Error in creating the request packet\n");
        return -1;
    }
    out[0] = 0;
    out[1] = static_cast<char>(opcode);
    // Copying f + 1 bytes brings the NUL that separates the strings, so the mode starts at 2 + f +
    // 1.
    std::memcpy(out + 2, filename, f + 1);
    std::memcpy(out + 3 + f, mode, m + 1);
    return static_cast<int>(4 + f + m);
}

// Returns the length with the closing NUL, or -1 when the text did not fit, so a cut packet is not
// sent. err_msg[4] has 22 characters and makes 27 bytes.
int err_packet(int err_code, const char *text, char *out, std::size_t size)
{
    const int n = std::snprintf(out, size, "%c%c%c%c%s", 0, 5, 0, err_code, text != nullptr ? text : "");
    return n < 0 || static_cast<std::size_t>(n) >= size ? -1 : n + 1;
}

void ip_port(sockaddr_in h)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &h.sin_addr, text, sizeof text);
    zv_printf("TFTPC: The IP port pair for the host is: IP:%s Port:%d \n", text, ntohs(h.sin_port));
}

int tget(const char *pFilename, sockaddr_in server, const char *, int sock, char *img_src, std::size_t cap)
{
    return Receive(pFilename, server, sock, img_src, cap, nullptr);
}

// The return value is read from the sink's total before the destructor of `font` closes the sink.
// `img_src` must have room for IMAGE_BUFFER_SIZE bytes.
int Unifont_tget(const char *pFilename, sockaddr_in server, const char *, int sock, char *img_src)
{
    Font font(img_src);
    return Receive(pFilename, server, sock, img_src, IMAGE_BUFFER_SIZE, &font);
}

// Expects the write request to have gone out on `sock` already. Returns the file bytes sent, heads
// and repeats not counted, or -1; it closes the file but leaves the socket to the caller.
int tsend(const char *pFilename, sockaddr_in server, const char *, int sock)
{
    const int fd = host::open(pFilename, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        zv_printf("TFTPC: sending bad file: file not found (%s)\n", pFilename);
        return -1;
    }
    Peer srv = FromSockaddr(server);
    std::uint8_t rx[kRecvMax + 1];
    std::uint32_t fromAddr = 0;
    std::uint16_t fromPort = 0;
    // ACK 0 of the request fixes the transfer id.
    pollfd p{sock, POLLIN, 0};
    // The order matters: rx is uninitialised, and its bytes are looked at only after at least 4
    // were received.
    if (poll(&p, 1, TftpcWaitMs[0]) <= 0 ||
        host::net_recvfrom(sock, rx, kRecvMax, 0, &fromAddr, &fromPort) < 4 || fromAddr != srv.addr ||
        rx[1] != 4 || rx[2] != 0 || rx[3] != 0) {
        close(fd);
        return -1;
    }
    srv.port = fromPort;
    // The ACK loop below counts on a read that returns at once; a blocking one would hang on a
    // lost ACK and never reach the resend.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    // A sent block stays here until its ACK arrives, since resending takes it from the slot and
    // not from the file.
    static std::uint8_t slots[16][1036];
    int lens[16] = {};
    int block = 0;
    long sent = 0;
    for (;;) {
        ++block;
        // With ackfreq at 1 this is slot 0 for every block.
        const int slot = block <= 2 ? 0 : (block - 2) % ackfreq;
        const ssize_t r = read(fd, slots[slot] + 4, static_cast<std::size_t>(std::min(datasize, 1024)));
        const int got = r < 0 ? 0 : static_cast<int>(r);
        slots[slot][0] = 0;
        slots[slot][1] = 3;
        slots[slot][2] = static_cast<std::uint8_t>(block >> 8);
        slots[slot][3] = static_cast<std::uint8_t>(block);
        lens[slot] = got + 4;
        SendTo(sock, slots[slot], lens[slot], srv.addr, srv.port);
        sent += got;
        // A file whose size is a multiple of datasize ends with an empty block, because the read
        // at its end gives 0.
        const bool last = got < datasize;
        // With ackfreq at 1 this holds for every block, so the next one is read only after the
        // current one was acknowledged.
        if (block % ackfreq == 0 || last) {
            bool acked = false;
            for (int tries = 0; tries < 3 && !acked;) {
                bool counted = true;
                for (int k = 0; k < 3 && !acked; ++k) {
                    usleep(1000);
                    const ssize_t n = host::net_recvfrom(sock, rx, kRecvMax, 0, &fromAddr, &fromPort);
                    if (n < 4)
                        continue;
                    if (fromAddr != srv.addr || fromPort != srv.port) {
                        counted = false;
                        continue;
                    }
                    if (rx[1] > 5) {
                        char e[64];
                        const int len = err_packet(4, err_msg[4], e, sizeof e);
                        if (len > 0)
                            SendTo(sock, e, len, srv.addr, srv.port);
                    } else if (rx[1] == 4 && ((rx[2] << 8) | rx[3]) == (block & 0xFFFF)) {
                        // An ACK carries 16 bits, so block 65536 is matched by ACK 0. An ACK for
                        // an earlier block does not match and is passed over.
                        acked = true;
                    }
                }
                if (acked)
                    break;
                if (counted)
                    ++tries;
                for (int s = 0; s <= slot; ++s)
                    SendTo(sock, slots[s], lens[s], srv.addr, srv.port);
            }
            if (!acked) {
                zv_printf("Client: Ack Timeout. Aborting transfer\n");
                close(fd);
                return -1;
            }
        }
        if (last) {
            close(fd);
            return static_cast<int>(sent);
        }
    }
}

// Opcode 2 sends the local file `bootfile` and leaves `img_src` and `cap` unused; any other value
// receives. The socket from Request is closed here for both directions.
int tftp_main(const char *addr, std::uint16_t port, char *img_src, const char *bootfile, std::size_t cap,
              int opcode)
{
    int sock = -1;
    sockaddr_in server{};
    if (Request(addr, port, bootfile, opcode, &sock, &server) != 0)
        return -1;
    const int r = opcode == 2 ? tsend(bootfile, server, "octet", sock)
                              : tget(bootfile, server, "octet", sock, img_src, cap);
    close(sock);
    return r;
}

int tftp_get_file(const char *addr, std::uint16_t port, char *img_src, const char *bootfile, std::size_t cap)
{
    zv_printf("###### TFTPC will get File %s From %s\n", bootfile != nullptr ? bootfile : "",
              addr != nullptr ? addr : "");
    const int r = tftp_main(addr, port, img_src, bootfile, cap);
    // -2 comes only from a server's answer, and req_packet refuses a null name before anything is
    // sent, so `bootfile` can be printed here.
    if (r == -2)
        zv_printf("TFTPC: No such File :%s\n", bootfile);
    return r;
}

int boot_tftp_url(const char *addr, std::uint16_t port, char *img_src, const char *bootfile, std::size_t cap)
{
    return tftp_get_file(addr, port, img_src, bootfile, cap);
}

// As tftp_main, but for reading only, and with Unifont_tget streaming to flash: no size limit is
// passed and no first-block judgement is made.
int Unifont_tftp_main(const char *addr, std::uint16_t port, char *img_src, const char *bootfile)
{
    int sock = -1;
    sockaddr_in server{};
    if (Request(addr, port, bootfile, 1, &sock, &server) != 0)
        return -1;
    const int r = Unifont_tget(bootfile, server, "octet", sock, img_src);
    close(sock);
    return r;
}

int tftp_get_Unifontfile(const char *addr, std::uint16_t port, char *img_src, const char *bootfile)
{
    zv_printf("###### TFTPC will get File %s From %s\n", bootfile != nullptr ? bootfile : "",
              addr != nullptr ? addr : "");
    const int r = Unifont_tftp_main(addr, port, img_src, bootfile);
    if (r == -2)
        zv_printf("TFTPC: No such File :%s\n", bootfile);
    return r;
}

int Unifont_tftp_url(const char *addr, std::uint16_t port, char *img_src, const char *bootfile)
{
    return tftp_get_Unifontfile(addr, port, img_src, bootfile);
}
