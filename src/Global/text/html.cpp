/*
 * Escapes in a single pass over the input, so the ampersand of a written entity is not escaped
 * again; HtmlEscaped wraps the appending form.
 */
#include "Global/text/html.h"

#include <cstring>

std::size_t HtmlAppendEscaped(std::string &dst, const char *s, std::size_t n)
{
    const std::size_t before = dst.size();
    for (std::size_t i = 0; i < n; ++i) {
        switch (s[i]) {
        case '&':
            dst += "&amp;";
            break;
        case '<':
            dst += "&lt;";
            break;
        case '>':
            dst += "&gt;";
            break;
        case '"':
            dst += "&quot;";
            break;
        case '\'':
            dst += "&#39;";
            break;
        default:
            dst += s[i];
        }
    }
    // Counts bytes after escaping: "a<b" adds 6.
    return dst.size() - before;
}

std::string HtmlEscaped(const char *s)
{
    std::string out;
    if (s != nullptr)
        HtmlAppendEscaped(out, s, std::strlen(s));
    return out;
}
