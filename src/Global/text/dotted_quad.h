// IPv4 addresses as dotted-quad text ("192.0.2.1").
#pragma once

#include <cstdint>

// The longest text and its terminator: "255.255.255.255".
constexpr int kDottedQuadSize = 16;

// The text of a host-order address (the first number is the high byte) into
// out (kDottedQuadSize bytes); its length.
int DottedQuadText(std::uint32_t host_order, char *out);
// The text of the four bytes as they lie in memory (an address in network
// order: the first byte first).
int DottedQuadBytes(const void *four_bytes, char *out);
// Reads "a.b.c.d" (four decimal numbers 0..255, nothing around them) into a
// host-order address: 0, or -1 when the text is not one.
int DottedQuadParse(const char *text, std::uint32_t *host_order);
