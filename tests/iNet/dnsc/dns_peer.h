// A scripted name server on loopback for the resolver's tests: UDP and TCP
// on one free port; a handler decides what each query gets back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback.h"

namespace dnspeer
{

using Bytes = std::vector<std::uint8_t>;

// High byte first, the order of DNS messages. The casts keep the low 16 bits, so 0x12345 goes out
// as 23 45.
inline void Put16(Bytes &b, unsigned v)
{
    b.push_back(std::uint8_t(v >> 8));
    b.push_back(std::uint8_t(v));
}

inline void Put32(Bytes &b, std::uint32_t v)
{
    Put16(b, v >> 16);
    Put16(b, v & 0xFFFF);
}

// Uncompressed labels of a dotted name.
inline Bytes Name(const std::string &name)
{
    Bytes b;
    std::size_t start = 0;
    // "sip.test" becomes 3 sip 4 test 0, ten bytes. A trailing dot adds no empty label, since
    // start then reaches the size and the loop ends; an empty name gives just the closing 0. Label
    // lengths are not checked, so callers keep them to 63 at most.
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(std::uint8_t(dot - start));
        b.insert(b.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
    return b;
}

// The owner is dotted text that Answer encodes, while rdata must already be in wire form. The type
// is the DNS number, such as 1 for an address.
struct Record {
    std::string owner;
    int type;
    std::uint32_t ttl;
    Bytes rdata;
};

inline Record A(const std::string &owner, const char *dotted, std::uint32_t ttl = 3600)
{
    in_addr a{};
    // inet_pton stores the address in network order, so its four bytes can be copied out as they
    // lie.
    inet_pton(AF_INET, dotted, &a);
    const auto *p = reinterpret_cast<const std::uint8_t *>(&a);
    return {owner, 1, ttl, Bytes(p, p + 4)};
}

inline Record Srv(const std::string &owner, int prio, int weight, int port, const std::string &target,
                  std::uint32_t ttl = 3600)
{
    Bytes r;
    Put16(r, unsigned(prio));
    Put16(r, unsigned(weight));
    Put16(r, unsigned(port));
    const Bytes t = Name(target);
    r.insert(r.end(), t.begin(), t.end());
    return {owner, 33, ttl, r};
}

inline Record Naptr(const std::string &owner, int order, int pref, const std::string &flags,
                    const std::string &services, const std::string &replacement, std::uint32_t ttl = 3600)
{
    Bytes r;
    Put16(r, unsigned(order));
    Put16(r, unsigned(pref));
    // Both texts go out as a length byte followed by the characters, so neither may be longer than
    // 255.
    for (const std::string *s : {&flags, &services}) {
        r.push_back(std::uint8_t(s->size()));
        r.insert(r.end(), s->begin(), s->end());
    }
    r.push_back(0); // no regular expression
    const Bytes t = Name(replacement);
    r.insert(r.end(), t.begin(), t.end());
    return {owner, 35, ttl, r};
}

// ParseQuery fills all but tcp, which the server sets once it knows the way the query came. The
// raw bytes stay because Answer copies the question from them.
struct Query {
    std::uint16_t id;
    std::string name;
    int type;
    bool tcp;
    Bytes raw;
};

inline bool ParseQuery(const Bytes &q, Query *out)
{
    // The least a query can hold: 12 header bytes, the 0 of an empty name, and two bytes each of
    // type and class.
    if (q.size() < 17)
        return false;
    out->id = std::uint16_t(q[0] << 8 | q[1]);
    std::size_t i = 12;
    std::string name;
    while (i < q.size() && q[i] != 0) {
        const std::size_t l = q[i++];
        // A label reaching past the message is refused before it is read. Pointers are not
        // followed: the name must come as plain labels.
        if (i + l > q.size())
            return false;
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char *>(&q[i]), l);
        i += l;
    }
    // Here i stands on the closing 0, and five bytes must remain: that 0, the type and the class.
    // A name without its 0 fails here as well.
    if (i + 5 > q.size())
        return false;
    out->name = name;
    out->type = q[i + 1] << 8 | q[i + 2];
    out->raw = q;
    return true;
}

// An answer to the query: its id and question, the records, the flags.
inline Bytes Answer(const Query &q, const std::vector<Record> &records, int rcode = 0, bool tc = false,
                    int idDelta = 0)
{
    Bytes b;
    // A nonzero idDelta gives an answer with the wrong id; the mask wraps 0xFFFF + 1 to 0.
    Put16(b, unsigned(q.id + idDelta) & 0xFFFF);
    // Marks a response with recursion desired, and truncation if asked for. The next byte adds
    // recursion available and has the low four bits for rcode, so that must be 0 to 15.
    b.push_back(std::uint8_t(0x81 | (tc ? 0x02 : 0)));
    b.push_back(std::uint8_t(0x80 | rcode));
    Put16(b, 1);
    Put16(b, unsigned(records.size()));
    Put16(b, 0);
    Put16(b, 0);
    // Walks the labels to find the end of the question. For "sip.test" the closing 0 is at 21, so
    // bytes 12 to 25 are copied. The query must have passed ParseQuery, or the walk could leave
    // the buffer.
    std::size_t qend = 12;
    while (qend < q.raw.size() && q.raw[qend] != 0)
        qend += 1 + q.raw[qend];
    qend += 5;
    b.insert(b.end(), q.raw.begin() + 12, q.raw.begin() + long(qend));
    for (const Record &r : records) {
        const Bytes n = Name(r.owner);
        b.insert(b.end(), n.begin(), n.end());
        Put16(b, unsigned(r.type));
        Put16(b, 1);
        Put32(b, r.ttl);
        Put16(b, unsigned(r.rdata.size()));
        b.insert(b.end(), r.rdata.begin(), r.rdata.end());
    }
    return b;
}

// What one query gets: datagrams (or one TCP answer), each maybe from
// another port or after a pause.
struct Reply {
    Bytes data;
    bool fromOtherPort = false;
    int delayMs = 0;
};
using Handler = std::function<std::vector<Reply>(const Query &)>;

// One background thread polls both sockets, records each parsed query and runs the handler. The
// handler therefore runs outside the test's thread, and what it captures by reference must outlive
// the server. Queries are served one at a time, so a paused reply also holds up the next query.
// Only the query list needs the lock: the sockets are opened before the thread starts and closed
// after it ends.
class Server
{
  public:
    explicit Server(Handler h) : handler_(std::move(h))
    {
        // A port free for UDP may be taken for TCP, so the pair is tried up to 20 times. If no try
        // succeeds, port() stays 0.
        for (int attempt = 0; attempt < 20 && port_ == 0; attempt++) {
            const std::uint16_t p = FreeLoopbackPort(SOCK_DGRAM);
            udp_ = Bind(SOCK_DGRAM, p);
            tcp_ = Bind(SOCK_STREAM, p);
            if (udp_ >= 0 && tcp_ >= 0 && listen(tcp_, 4) == 0) {
                port_ = p;
                break;
            }
            Close();
        }
        other_ = Bind(SOCK_DGRAM, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~Server()
    {
        // The flag, then the join, then the closing: the thread must be done with the sockets
        // before they go.
        stop_ = true;
        thread_.join();
        Close();
        if (other_ >= 0)
            close(other_);
    }
    std::uint16_t port() const { return port_; }
    std::vector<Query> queries()
    {
        std::lock_guard<std::mutex> g(lock_);
        return queries_;
    }

  private:
    static int Bind(int type, std::uint16_t port)
    {
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    void Close()
    {
        if (udp_ >= 0)
            close(udp_);
        if (tcp_ >= 0)
            close(tcp_);
        udp_ = tcp_ = -1;
    }
    // Called before the handler, so a query is already in the list when its reply reaches the
    // client, and a test can count right after a lookup.
    void Record(const Query &q)
    {
        std::lock_guard<std::mutex> g(lock_);
        queries_.push_back(q);
    }
    void Run()
    {
        while (!stop_) {
            pollfd p[2] = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
            // The 20 ms limit lets the loop see stop_ even when no query arrives.
            if (poll(p, 2, 20) <= 0)
                continue;
            if ((p[0].revents & POLLIN) != 0)
                OnUdp();
            if ((p[1].revents & POLLIN) != 0)
                OnTcp();
        }
    }
    void OnUdp()
    {
        Bytes buf(2048);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(udp_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr *>(&from), &fl);
        Query q{};
        if (n <= 0 || !ParseQuery(Bytes(buf.begin(), buf.begin() + n), &q))
            return;
        q.tcp = false;
        Record(q);
        // Pauses add up, as each one is slept through just before its own datagram.
        for (const Reply &r : handler_(q)) {
            if (r.delayMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(r.delayMs));
            sendto(r.fromOtherPort ? other_ : udp_, r.data.data(), r.data.size(), 0,
                   reinterpret_cast<sockaddr *>(&from), fl);
        }
    }
    void OnTcp()
    {
        const int c = accept(tcp_, nullptr, nullptr);
        if (c < 0)
            return;
        // A client that connects and sends nothing would otherwise block the thread, and the
        // destructor's join with it.
        timeval tv{2, 0};
        setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::uint8_t len[2];
        if (recv(c, len, 2, MSG_WAITALL) == 2) {
            Bytes q(std::size_t(len[0] << 8 | len[1]));
            Query parsed{};
            if (recv(c, q.data(), q.size(), MSG_WAITALL) == ssize_t(q.size()) && ParseQuery(q, &parsed)) {
                parsed.tcp = true;
                Record(parsed);
                // Over TCP only the data of a reply counts; its pause and port settings have no
                // effect. Each message goes out behind its two-byte length.
                for (const Reply &r : handler_(parsed)) {
                    Bytes out;
                    Put16(out, unsigned(r.data.size()));
                    out.insert(out.end(), r.data.begin(), r.data.end());
                    // MSG_NOSIGNAL keeps a client that has already hung up from ending the test
                    // program with SIGPIPE.
                    send(c, out.data(), out.size(), MSG_NOSIGNAL);
                }
            }
        }
        close(c);
    }

    Handler handler_;
    int udp_ = -1, tcp_ = -1, other_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<Query> queries_;
    std::thread thread_;
};

} // namespace dnspeer
