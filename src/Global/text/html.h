// Text for an HTML page: the five markup characters as entities.
#pragma once

#include <cstddef>
#include <string>

// Appends the n bytes of s to dst with & < > " ' written as "&amp;",
// "&lt;", "&gt;", "&quot;" and "&#39;"; the number of bytes appended.
std::size_t HtmlAppendEscaped(std::string &dst, const char *s, std::size_t n);
// The whole string escaped (null as empty).
std::string HtmlEscaped(const char *s);
