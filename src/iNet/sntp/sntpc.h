// SNTP client (RFC 4330): reads the time from a server, or waits for a
// broadcast when no server is given.
#pragma once

#include <cstdint>
#include <ctime>

// The 48-byte packet; every field big-endian on the wire.
struct SNTP_PACKET {
    std::uint8_t leapVerMode; // leap 7-6, version 5-3, mode 2-0
    std::uint8_t stratum;
    std::uint8_t poll;
    std::uint8_t precision;
    std::uint32_t rootDelay;
    std::uint32_t rootDispersion;
    std::uint32_t referenceIdentifier;
    std::uint32_t referenceTimestampSec;
    std::uint32_t referenceTimestampFrac;
    std::uint32_t originateTimestampSec;
    std::uint32_t originateTimestampFrac;
    std::uint32_t receiveTimestampSec;
    std::uint32_t receiveTimestampFrac;
    std::uint32_t transmitTimestampSec;
    std::uint32_t transmitTimestampFrac;
};
static_assert(sizeof(SNTP_PACKET) == 48);

// Status codes passed to errnoSet.
enum : int {
    S_sntpcLib_INVALID_PARAMETER = 0x710001,
    S_sntpcLib_INVALID_ADDRESS = 0x710002,
    S_sntpcLib_TIMEOUT = 0x710003,
    S_sntpcLib_VERSION_UNSUPPORTED = 0x710004,
    S_sntpcLib_SERVER_UNSYNC = 0x710005,
};

extern std::uint16_t sntpcPort; // network order

int sntpcInit(std::uint16_t port);
// timeout in ticks of 10 ms, -1 without limit; 0 or -1.
int sntpcTimeGet(const char *pServerAddr, int timeout, timespec *pCurrTime);
// Checks one answer (bytes as received) and converts its transmit time; 0,
// or the status code. listening: the broadcast rules (leap 3 refused).
int sntpcCheckAnswer(const unsigned char *data, int len, bool listening, timespec *pCurrTime);
// Nanoseconds of an NTP fraction, in 32-bit arithmetic.
std::uint32_t sntpcFractionToNsec(std::uint32_t sntpFraction);

// The clock service's form: server as a number in network order, seconds
// since 1970 out.
int sntpcTimeGetAddr(std::uint32_t server, int timeoutTicks, std::uint32_t *secs1970);
