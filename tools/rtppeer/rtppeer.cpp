// rtppeer: an RTP and SRTP peer on loopback for the media tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <re_types.h>
#include <re_fmt.h>
#include <re_mbuf.h>
#include <re_mem.h>
#include <re_base64.h>
#include <re_srtp.h>
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: rtppeer --local A:P --remote A:P [--pt N] [--ptime MS]\n"
    "               [--srtp 80|32:KEY[:PEERKEY]] [--send N | --send-file F]\n"
    "               [--events DIGITS [--event-pt N]] [--forge OFFSET:N] [--for S] [--out F]\n"
    "\n"
    "rtppeer: sends and receives RTP (optionally SRTP and telephone events) on\n"
    "loopback for the media tests, and prints one line per received packet:\n"
    "  \"seq S ts T ssrc X pt P marker M len L ok|authfail\" (L the RTP length),\n"
    "for telephone events followed by \" event E end B vol V dur D\".\n"
    "--forge follows each of the first N voice packets with a forged one: its\n"
    "sequence number OFFSET ahead, random payload and tag (no key), as an\n"
    "attacker without the key would send.\n"
    "KEY (what it sends) and PEERKEY (what it receives, default KEY) are the 40\n"
    "Base64 characters of an SDP crypto line.\n";
}

namespace
{

// What the command line asks for. Parse fills it once; afterwards main and Sender only read it,
// and Sender keeps a reference, so it must outlive the Sender.
struct Options {
    sockaddr_in local{}, remote{};
    int pt = 0, ptime = 20, eventPt = 101;
    int suite = 0; // 0 none, 80, 32
    std::string key, peerKey;
    long send = 0;
    std::string sendFile, events, out;
    int forgeOffset = 0;
    long forge = 0;
    double seconds = 2;
};

bool Addr(const char *text, sockaddr_in *a)
{
    std::string s(text);
    size_t colon = s.rfind(':');
    if (colon == std::string::npos)
        return false;
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<uint16_t>(std::atoi(s.c_str() + colon + 1)));
    return inet_pton(AF_INET, s.substr(0, colon).c_str(), &a->sin_addr) == 1;
}

int Usage()
{
    return ToolUsage(kUsage);
}

// Reads the arguments as pairs of option and value, so an option at the end without a value fails.
// When an option is repeated, the last one counts.
bool Parse(int argc, char **argv, Options *o)
{
    bool local = false, remote = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr)
            return false;
        ++i;
        if (a == "--local") {
            local = Addr(v, &o->local);
        } else if (a == "--remote") {
            remote = Addr(v, &o->remote);
        } else if (a == "--pt") {
            o->pt = std::atoi(v);
        } else if (a == "--ptime") {
            o->ptime = std::atoi(v);
        } else if (a == "--event-pt") {
            o->eventPt = std::atoi(v);
        } else if (a == "--send") {
            o->send = std::atol(v);
        } else if (a == "--send-file") {
            o->sendFile = v;
        } else if (a == "--events") {
            o->events = v;
        } else if (a == "--for") {
            o->seconds = std::atof(v);
        } else if (a == "--forge") {
            // For 5:3 the offset is 5 and the count 3; atoi stops at the colon by itself.
            const char *colon = std::strchr(v, ':');
            if (colon == nullptr)
                return false;
            o->forgeOffset = std::atoi(v);
            o->forge = std::atol(colon + 1);
        } else if (a == "--out") {
            o->out = v;
        } else if (a == "--srtp") {
            std::string s = v;
            size_t c1 = s.find(':');
            if (c1 == std::string::npos)
                return false;
            o->suite = std::atoi(s.substr(0, c1).c_str());
            std::string rest = s.substr(c1 + 1);
            size_t c2 = rest.find(':');
            // Without a second colon c2 is npos, so substr takes all the rest as the key and the
            // peer key becomes the same. Base64 has no colon, so the split cannot fall inside a
            // key.
            o->key = rest.substr(0, c2);
            o->peerKey = c2 == std::string::npos ? o->key : rest.substr(c2 + 1);
            if (o->suite != 80 && o->suite != 32)
                return false;
        } else {
            return false;
        }
    }
    // Both addresses are required. The packet time must be above zero because main divides by it
    // and by the packet size made from it.
    return local && remote && o->ptime > 0;
}

// Makes an SRTP context for one direction from a Base64 key, or returns null. The 30 bytes are a
// 16-byte master key and a 14-byte salt, which is what 40 Base64 characters decode to. The caller
// owns the context and releases it with mem_deref.
struct srtp *Context(const Options &o, const std::string &b64)
{
    uint8_t key[64];
    // Goes in as the room in the key buffer and comes back as the number of bytes decoded.
    size_t len = sizeof key;
    if (base64_decode(b64.c_str(), b64.size(), key, &len) != 0 || len != 30) {
        std::fprintf(stderr, "rtppeer: a key is 30 bytes in 40 Base64 characters\n");
        return nullptr;
    }
    struct srtp *s = nullptr;
    enum srtp_suite suite = o.suite == 32 ? SRTP_AES_CM_128_HMAC_SHA1_32 : SRTP_AES_CM_128_HMAC_SHA1_80;
    if (srtp_alloc(&s, suite, key, len, 0) != 0)
        return nullptr;
    return s;
}

// Seconds on the monotonic clock, so setting the system time does not disturb the pacing or the
// run's length. Only differences between two calls mean anything.
double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The outgoing stream. Send and Forge share the sequence number and SSRC, while main advances the
// timestamp, since voice and events move it differently. The socket and the SRTP context are
// borrowed; main releases them.
struct Sender {
    const Options &o;
    int fd;
    struct srtp *tx;
    // The number the next packet will carry, wrapping from 65535 to 0.
    uint16_t seq = 1;
    uint32_t ts = 0;
    uint32_t ssrc = 0x11223344;
    long sent = 0;

    // Builds one RTP packet, encrypts it when there is a context, and sends the same bytes the
    // given number of times. The sequence number moves once per call, not once per copy. The
    // timestamp is a parameter because all packets of an event repeat the time of its start.
    void Send(const uint8_t *payload, size_t n, int pt, bool marker, uint32_t stamp, int copies)
    {
        // Room for the 12-byte header, the payload and up to 16 bytes that encryption appends; the
        // tag here takes 10 or 4.
        struct mbuf *mb = mbuf_alloc(12 + n + 16);
        // 0x80 is RTP version 2 without padding, extension or CSRC entries. The second byte joins
        // the marker to the 7-bit payload type: type 101 with the marker gives 0xE5.
        uint8_t h[12] = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | (pt & 0x7F))};
        h[2] = static_cast<uint8_t>(seq >> 8);
        h[3] = static_cast<uint8_t>(seq);
        for (int i = 0; i < 4; ++i) {
            h[4 + i] = static_cast<uint8_t>(stamp >> (24 - 8 * i));
            h[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        ++seq;
        mbuf_write_mem(mb, h, sizeof h);
        mbuf_write_mem(mb, payload, n);
        // Writing left the position at the end, and srtp_encrypt works from the position on, so it
        // goes back to the header.
        mb->pos = 0;
        if (tx != nullptr && srtp_encrypt(tx, mb) != 0)
            std::fprintf(stderr, "rtppeer: srtp_encrypt failed\n");
        for (int i = 0; i < copies; ++i)
            if (sendto(fd, mb->buf, mb->end, 0, reinterpret_cast<const sockaddr *>(&o.remote),
                       sizeof o.remote) > 0)
                ++sent;
        mem_deref(mb);
    }

    // A packet of the stream's SSRC and time that no key made: sequence
    // number `ahead` of the last genuine one, random bytes after the header.
    void Forge(size_t n, int pt, uint32_t stamp, int ahead, int tagLen)
    {
        // Includes the tag length, so the packet is as long as a genuine one of the same payload.
        std::vector<uint8_t> b(12 + n + static_cast<size_t>(tagLen));
        // Send has already moved seq on, so seq - 1 is the last genuine number. After packet 1 an
        // offset of 5 gives 2 - 1 + 5 = 6; the cast wraps past 65535.
        uint16_t s = static_cast<uint16_t>(seq - 1 + ahead);
        b[0] = 0x80;
        b[1] = static_cast<uint8_t>(pt & 0x7F);
        b[2] = static_cast<uint8_t>(s >> 8);
        b[3] = static_cast<uint8_t>(s);
        for (int i = 0; i < 4; ++i) {
            b[4 + i] = static_cast<uint8_t>(stamp >> (24 - 8 * i));
            b[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
        }
        for (size_t i = 12; i < b.size(); ++i)
            b[i] = static_cast<uint8_t>(std::rand());
        if (sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&o.remote),
                   sizeof o.remote) > 0)
            ++forged;
    }
    // Counts only packets that sendto accepted. Main compares it with the number asked for, so a
    // failed one is made up after a later voice packet.
    long forged = 0;
};

// Maps a key to its telephone event code: digits to 0 to 9, star to 10, hash to 11 and A to D to
// 12 to 15, so C gives 14. Other characters give -1.
int EventCode(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c == '*')
        return 10;
    if (c == '#')
        return 11;
    if (c >= 'A' && c <= 'D')
        return 12 + c - 'A';
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    Options o;
    if (!Parse(argc, argv, &o))
        return Usage();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&o.local), sizeof o.local) != 0) {
        std::perror("rtppeer: bind");
        return 1;
    }
    struct srtp *tx = nullptr, *rx = nullptr;
    // Each direction gets a context of its own, because the keys may differ and SRTP tracks packet
    // indexes per stream. The first failure ends the run; Context has printed the reason for a bad
    // key.
    if (o.suite != 0 && ((tx = Context(o, o.key)) == nullptr || (rx = Context(o, o.peerKey)) == nullptr))
        return 1;
    FILE *out = o.out.empty() ? nullptr : std::fopen(o.out.c_str(), "wb");
    std::vector<uint8_t> file;
    if (!o.sendFile.empty()) {
        FILE *f = std::fopen(o.sendFile.c_str(), "rb");
        if (f == nullptr) {
            std::perror("rtppeer: send-file");
            return 1;
        }
        // An int, so that a data byte of 0xFF stays distinct from EOF.
        int c;
        while ((c = std::fgetc(f)) != EOF)
            file.push_back(static_cast<uint8_t>(c));
        std::fclose(f);
    }
    // Eight one-byte samples per millisecond, the 8 kHz rate of G.711: 20 ms make 160 bytes. The
    // same number serves as the timestamp step.
    const size_t perPacket = static_cast<size_t>(o.ptime) * 8;
    // A file with content takes precedence over the send count. The division drops an incomplete
    // last packet: 1000 bytes at 160 give 6 packets and leave 40 bytes unsent.
    long voice = !file.empty() ? static_cast<long>(file.size() / perPacket) : o.send;
    Sender s{o, fd, tx};
    size_t eventIdx = 0, fileIdx = 0;
    int eventStep = 0;
    uint32_t eventTs = 0;
    long received = 0, authfail = 0;
    double start = Now(), next = start;
    // 0xFF is silence in G.711 mu-law, the coding of the default payload type 0.
    std::vector<uint8_t> silence(perPacket, 0xFF);
    // Each round sends at most one due packet step, then waits briefly for one incoming packet.
    // Only the time limit ends the loop, so receiving goes on after everything has been sent.
    for (;;) {
        double now = Now();
        if (now - start >= o.seconds)
            break;
        if (now >= next) {
            // Advances from the planned time and not from now, so a late round does not shift the
            // schedule; the rounds after it catch up.
            next += o.ptime / 1000.0;
            // Voice goes first; events start once no voice packets are left.
            if (voice > 0) {
                const uint8_t *p = file.empty() ? silence.data() : file.data() + fileIdx++ * perPacket;
                s.Send(p, perPacket, o.pt, false, s.ts, 1);
                // Must follow Send and precede the timestamp step, as the forged packet takes its
                // number and time from the packet just sent. The last argument is the tag length
                // of the suite, or 0 without SRTP.
                if (o.forge > 0 && s.forged < o.forge)
                    s.Forge(perPacket, o.pt, s.ts, o.forgeOffset, o.suite == 32 ? 4 : o.suite == 80 ? 10 : 0);
                --voice;
                s.ts += static_cast<uint32_t>(perPacket);
            } else if (eventIdx < o.events.size()) {
                // 100 ms events: a start with the marker, updates, the end three times.
                int code = EventCode(o.events[eventIdx]);
                // At 20 ms an event takes 5 steps, and its duration field grows through 160, 320,
                // 480 and 640 to 800.
                const int steps = 100 / o.ptime;
                // The header timestamp stays at the event's start while the duration grows; that
                // is how a receiver knows the packets belong together.
                if (eventStep == 0)
                    eventTs = s.ts;
                ++eventStep;
                bool end = eventStep >= steps;
                uint16_t dur = static_cast<uint16_t>(eventStep * perPacket);
                // The payload is the code, the end bit with volume 10, and the duration high byte
                // first: a final 800 is sent as 03 20 after 0x8A.
                uint8_t ev[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>((end ? 0x80 : 0) | 10),
                                 static_cast<uint8_t>(dur >> 8), static_cast<uint8_t>(dur)};
                s.Send(ev, sizeof ev, o.eventPt, eventStep == 1, eventTs, 1);
                if (end) {
                    // The end packet goes out twice more with a new sequence number each, so
                    // losing one does not lose the end of the event.
                    s.Send(ev, sizeof ev, o.eventPt, false, eventTs, 1);
                    s.Send(ev, sizeof ev, o.eventPt, false, eventTs, 1);
                    ++eventIdx;
                    eventStep = 0;
                    // Moves the stream past the event, so the next one starts with a different
                    // timestamp.
                    s.ts += static_cast<uint32_t>(dur);
                }
            }
        }
        pollfd p{fd, POLLIN, 0};
        // Waits until the next packet is due but never beyond 20 ms, so the time limit is noticed
        // soon. A due time already past gives no wait.
        int wait = static_cast<int>((next - Now()) * 1000);
        if (poll(&p, 1, wait < 0 ? 0 : wait > 20 ? 20 : wait) != 1)
            continue;
        uint8_t buf[2048];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // Drops failed reads and anything shorter than the RTP header, whose 12 bytes are read
        // below.
        if (n < 12)
            continue;
        ++received;
        bool ok = true;
        size_t len = static_cast<size_t>(n);
        if (rx != nullptr) {
            struct mbuf *mb = mbuf_alloc(len);
            mbuf_write_mem(mb, buf, len);
            mb->pos = 0;
            ok = srtp_decrypt(rx, mb) == 0;
            if (ok) {
                // Decryption removes the tag, so a 182-byte packet with a 10-byte tag is reported
                // as 172. On a failure buf keeps the packet as received, and since SRTP leaves the
                // header in clear, the fields below can still be printed.
                len = mb->end;
                std::memcpy(buf, mb->buf, len);
            }
            mem_deref(mb);
        }
        if (!ok)
            ++authfail;
        unsigned seq = buf[2] << 8 | buf[3];
        unsigned long ts = static_cast<unsigned long>(buf[4]) << 24 | buf[5] << 16 | buf[6] << 8 | buf[7];
        unsigned long ssrc = static_cast<unsigned long>(buf[8]) << 24 | buf[9] << 16 | buf[10] << 8 | buf[11];
        int pt = buf[1] & 0x7F;
        std::printf("seq %u ts %lu ssrc %lu pt %d marker %d len %zu %s", seq, ts, ssrc, pt, buf[1] >> 7, len,
                    ok ? "ok" : "authfail");
        // The low four bits count the CSRC entries of 4 bytes each, so two entries put the payload
        // at 12 + 8 = 20.
        size_t head = 12 + 4u * (buf[0] & 0x0F);
        if (ok && pt == o.eventPt && len >= head + 4)
            std::printf(" event %d end %d vol %d dur %d", buf[head], buf[head + 1] >> 7, buf[head + 1] & 0x3F,
                        buf[head + 2] << 8 | buf[head + 3]);
        else if (ok && out != nullptr && len > head)
            std::fwrite(buf + head, 1, len - head, out);
        std::printf("\n");
        // Flushed per packet, so a test reading through a pipe sees each line at once.
        std::fflush(stdout);
    }
    if (o.forge > 0)
        std::printf("rtppeer: forged %ld\n", s.forged);
    std::printf("rtppeer: sent %ld received %ld authfail %ld\n", s.sent, received, authfail);
    if (out != nullptr)
        std::fclose(out);
    // Both are null when no SRTP was asked for, which mem_deref accepts.
    mem_deref(tx);
    mem_deref(rx);
    close(fd);
    return 0;
}
