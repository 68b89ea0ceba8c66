/*
 * Lower-cases A..Z byte by byte in a by-value copy; the pointer overload delegates to it.
 */
#include "Global/text/ascii.h"

std::string AsciiLower(const char *s)
{
    return s != nullptr ? AsciiLower(std::string(s)) : std::string();
}

std::string AsciiLower(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}
