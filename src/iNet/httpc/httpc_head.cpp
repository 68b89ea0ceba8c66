// The response head: status line, Content-Length, where the body begins.
#include <string_view>

#include "iNet/httpc/httpc.h"

namespace
{

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// A decimal number after optional blanks; -1 without digits.
long long Number(std::string_view s, bool *overflow)
{
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    if (i == s.size() || s[i] < '0' || s[i] > '9')
        return -1;
    long long v = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        v = v * 10 + (s[i] - '0');
        if (v > 0xFFFFFFFFLL) {
            *overflow = true;
            return -1;
        }
    }
    return v;
}

bool NameIs(std::string_view line, std::string_view name)
{
    if (line.size() <= name.size() || line[name.size()] != ':')
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char a = line[i], b = name[i];
        if (a >= 'A' && a <= 'Z')
            a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

// `word` anywhere in `s`, without case.
bool Has(std::string_view s, std::string_view word)
{
    for (std::size_t i = 0; i + word.size() <= s.size(); ++i) {
        std::size_t k = 0;
        while (k < word.size() && (s[i + k] | 0x20) == word[k])
            ++k;
        if (k == word.size())
            return true;
    }
    return false;
}

} // namespace

HttpcHead HttpcParseHead(const char *text, std::size_t len)
{
    HttpcHead h{-1, 0, 0, false, false, false};
    const std::string_view all(text, len);
    const std::size_t end = all.find("\r\n\r\n");
    std::size_t firstEnd = all.find("\r\n");
    if (firstEnd == std::string_view::npos)
        firstEnd = all.size();
    // The status: after "HTTP/1.1" when the first line starts with it, else
    // after the first word.
    std::string_view first = all.substr(0, firstEnd);
    std::size_t at = 0;
    if (first.substr(0, 8) == "HTTP/1.1")
        at = 8;
    else {
        while (at < first.size() && !IsBlank(first[at]))
            ++at;
    }
    bool overflow = false;
    const long long status = Number(first.substr(at), &overflow);
    h.status = status >= 0 && status <= 999 ? static_cast<int>(status) : -1;
    if (end == std::string_view::npos)
        return h;
    h.complete = true;
    h.bodyOffset = end + 4;
    // Header lines between the first line and the blank line.
    std::size_t pos = firstEnd + 2;
    bool haveLength = false;
    while (pos < end + 2 && pos <= all.size()) {
        std::size_t eol = all.find("\r\n", pos);
        if (eol == std::string_view::npos || eol > end)
            eol = end;
        const std::string_view line = all.substr(pos, eol - pos);
        if (NameIs(line, "Content-Length")) {
            bool bad = false;
            const long long v = Number(line.substr(15), &bad);
            // A bad length, or a second one that says otherwise, leaves no length
            // to trust (RFC 9112 6.3).
            if (bad || v < 0 || (haveLength && static_cast<std::uint32_t>(v) != h.contentLen)) {
                h.badLength = true;
                h.contentLen = 0;
            } else if (!h.badLength) {
                h.contentLen = static_cast<std::uint32_t>(v);
            }
            haveLength = true;
        } else if (NameIs(line, "Transfer-Encoding") && Has(line.substr(18), "chunked")) {
            h.chunked = true;
        }
        pos = eol + 2;
    }
    return h;
}
