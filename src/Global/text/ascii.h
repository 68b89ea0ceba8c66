// ASCII case for protocol words (header values, event names, XML bodies):
// only A..Z change, whatever the locale; other bytes pass through.
#pragma once

#include <string>

// A lower-case copy; null gives "".
std::string AsciiLower(const char *s);
std::string AsciiLower(std::string s);
