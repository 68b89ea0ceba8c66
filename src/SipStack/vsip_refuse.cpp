// The answer to a request the parser refused: built from the text itself,
// since no message record holds it.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "SipStack/vsip_message.h"

namespace
{

// Matches a header name, ignoring case, against its long form or its compact one; a null compact
// means there is no short form to try, as for cseq.
bool name_is(std::string_view name, const char *longer, const char *compact)
{
    auto same = [&](const char *w) {
        // Length is compared first because the view has no terminator of its own: "vi" matches
        // neither "via" nor "v".
        return w && name.size() == std::strlen(w) && vsip_strncasecmp(name.data(), w, name.size()) == 0;
    };
    return same(longer) || same(compact);
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    // Lines are cut at '\n', so a CRLF ending leaves its '\r' at the back.
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
        v.remove_suffix(1);
    return v;
}

struct writer {
    char *out;
    size_t size, len = 0;
    bool ok = true;
    // Appends whole pieces only and keeps one byte for the terminator: with size 10 and len 4, at
    // most 5 bytes fit. The first piece that does not fit clears ok, and later ones are then
    // ignored even if short enough.
    void add(std::string_view s)
    {
        if (!ok || len + s.size() >= size) {
            ok = false;
            return;
        }
        std::memcpy(out + len, s.data(), s.size());
        len += s.size();
        out[len] = '\0';
    }
};

} // namespace

// Returns the length written, or -1 when no answer is to be sent; out may then hold partial text.
// Responses and ACK get no answer.
int vsip_refusal_of_unparsed(const char *text, size_t len, char *out, size_t size)
{
    if (!text || !out || size == 0)
        return -1;
    std::string_view all(text, strnlen(text, len));
    const size_t sp = all.find(' ');
    if (sp == std::string_view::npos || all.substr(0, 4) == "SIP/" || all.substr(0, sp) == "ACK")
        return -1;
    std::string_view from, to, call_id, cseq;
    writer w{out, size};
    w.add("SIP/2.0 400 Bad Request\r\n");
    int vias = 0;
    size_t at = all.find('\n');
    while (at != std::string_view::npos && at + 1 < all.size()) {
        const size_t b = at + 1;
        size_t e = all.find('\n', b);
        std::string_view line = all.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        at = e;
        line = trimmed(line);
        if (line.empty())
            break; // the end of the headers
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        // Each Via is written as it is met, which keeps their order; the other headers wait in
        // views, first non-empty value winning.
        if (name_is(name, "via", "v")) {
            w.add("Via: ");
            w.add(value);
            w.add("\r\n");
            ++vias;
        } else if (name_is(name, "from", "f") && from.empty()) {
            from = value;
        } else if (name_is(name, "to", "t") && to.empty()) {
            to = value;
        } else if (name_is(name, "call-id", "i") && call_id.empty()) {
            call_id = value;
        } else if (name_is(name, "cseq", nullptr) && cseq.empty()) {
            cseq = value;
        }
    }
    if (!vias || from.empty() || to.empty() || call_id.empty() || cseq.empty())
        return -1;
    w.add("From: ");
    w.add(from);
    w.add("\r\nTo: ");
    w.add(to);
    // A To that already carries a tag is echoed unchanged.
    if (to.find("tag=") == std::string_view::npos) {
        char tag[24];
        std::snprintf(tag, sizeof tag, ";tag=%u", vsip_build_random_number());
        w.add(tag);
    }
    w.add("\r\nCall-ID: ");
    w.add(call_id);
    w.add("\r\nCSeq: ");
    w.add(cseq);
    w.add("\r\nContent-Length: 0\r\n\r\n");
    return w.ok ? static_cast<int>(w.len) : -1;
}
