// The text helpers: Base64 both ways (the RFC 4648 vectors and Basic
// credentials), hex digits, dotted-quad addresses, HTML escapes and ASCII case.
#include "Global/text/ascii.h"
#include "Global/text/base64.h"
#include "Global/text/dotted_quad.h"
#include "Global/text/hex.h"
#include "Global/text/html.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

// Returns exactly the characters that Base64Encode reports. The guard check also reads out[n], so
// the text must stay below 128 characters: 93 input bytes give 124 and still fit.
std::string Encode(const std::string &in, char guard = '#')
{
    char out[128];
    std::memset(out, guard, sizeof out);
    std::uint16_t n = 0xffff;
    Base64Encode(reinterpret_cast<const unsigned char *>(in.data()), static_cast<std::uint16_t>(in.size()),
                 out, &n);
    // The byte right behind the text must still be the guard, so the encoder may not add a
    // terminating NUL either. For "foo", n is 4 and out[4] stays '#'.
    EXPECT_EQ(out[n], guard) << "writes past its output length";
    return std::string(out, n);
}

TEST(Base64, Rfc4648VectorsAndHighBytes)
{
    // Inputs holding a NUL need the explicit length, or the string would end early. The bytes 0xff
    // 0xfe 0x80 split into the six-bit values 63, 63, 58 and 0, hence "//6A".
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"admin:vesko", "YWRtaW46dmVza28="},
        {std::string("\xff\xfe\x80", 3), "//6A"},
        {std::string("\0\0", 2), "AAA="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Encode(c.in), c.out) << c.in;
}

TEST(Base64, BlockReadsOnlyItsValidBytes)
{
    // A last group of one byte at the end of a page must not read the two
    // bytes after it: the block sees only what it is told is valid.
    const unsigned char in[3] = {'M', 0xAA, 0xBB};
    char out[4];
    // 'M' is 0x4D, which splits into 19 ('T') and the bits 01 padded with zeros, 16 ('Q'). Had
    // 0xAA leaked in, the second character would be 'a'.
    encodeblock(in, out, 1);
    EXPECT_EQ(std::string(out, 4), "TQ==");
    // Now 0xAA counts: the values are 19, 26 and 40, so "Tao". Its last four bits are padded with
    // zeros and not with the top bits of 0xBB.
    encodeblock(in, out, 2);
    EXPECT_EQ(std::string(out, 4), "Tao=");
}

TEST(Base64, DecodesWhatEncodeWritesAndRefusesBadText)
{
    // Without padding, the characters left after the full groups decide: two carry one byte, three
    // carry two, and one is refused. Padding is optional, but if present it must complete the last
    // group of four.
    const struct {
        std::string in;
        int bytes; // -1: refused
        std::string out;
    } cases[] = {
        {"", 0, ""},
        {"Zg==", 1, "f"},
        {"Zm8=", 2, "fo"},
        {"Zm9vYmFy", 6, "foobar"},
        {"Zg", 1, "f"}, // padding left off
        {"Zm8", 2, "fo"},
        {"//6A", 3, "\xff\xfe\x80"},
        {"AAA=", 2, std::string("\0\0", 2)},
        {"YWRtaW46dmVza28=", 11, "admin:vesko"},
        {"Zg=", -1, ""}, // padding that does not end a group
        {"Zg===", -1, ""},
        {"Z===", -1, ""},
        {"Z", -1, ""}, // a lone character carries no byte
        {"Zm9vY", -1, ""},
        {"Zg==Zg==", -1, ""}, // padding inside
        {"Zm 9v", -1, ""},
        {"Zm9v!", -1, ""},
        {"Zm-_", -1, ""}, // the URL alphabet is not this one
    };
    for (const auto &c : cases) {
        unsigned char out[32];
        const int n = Base64Decode(c.in.data(), c.in.size(), out, sizeof out);
        EXPECT_EQ(n, c.bytes) << c.in;
        // Contents are compared just for accepted text. A result of -1 passed on as a string
        // length would turn into a huge size.
        if (n >= 0 && c.bytes >= 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(out), n), c.out) << c.in;
        }
    }
}

TEST(Base64, DecodeStopsAtItsOutputSize)
{
    unsigned char out[8];
    std::memset(out, '#', sizeof out);
    // "foobar" needs six bytes, so a size of five refuses the whole text and does not return a
    // shortened result. What out[0] to out[4] hold afterwards is not checked here.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, out, 5), -1);
    EXPECT_EQ(out[5], '#') << "writes past its output size";
    // An exact fit is accepted, so no room for a terminator is needed.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, out, 6), 6);
}

TEST(Hex, DigitsBothWays)
{
    // The range covers a char passed as signed and as unsigned: byte 0xE4 may arrive as -28 or as
    // 228, and both must give -1.
    for (int c = -128; c < 256; ++c) {
        const bool dec = c >= '0' && c <= '9';
        const bool low = c >= 'a' && c <= 'f';
        const bool up = c >= 'A' && c <= 'F';
        const int want = dec ? c - '0' : low ? c - 'a' + 10 : up ? c - 'A' + 10 : -1;
        EXPECT_EQ(HexDigitValue(c), want) << c;
    }
    for (unsigned v = 0; v < 16; ++v) {
        EXPECT_EQ(HexDigitValue(HexDigitChar(v)), static_cast<int>(v));
        EXPECT_EQ(HexDigitValue(HexDigitChar(v, true)), static_cast<int>(v));
    }
    // Just the low four bits select the digit: 0x1a counts as 0xa.
    EXPECT_EQ(HexDigitChar(0x1a), 'a');
    EXPECT_EQ(HexDigitChar(0x1a, true), 'A');
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    // Two digits for each of the four bytes plus the NUL that HexEncode writes itself.
    // EXPECT_STREQ depends on that NUL.
    char out[9];
    HexEncode(bytes, 4, out);
    EXPECT_STREQ(out, "000fa5ff");
    HexEncode(bytes, 4, out, true);
    EXPECT_STREQ(out, "000FA5FF");
}

TEST(DottedQuad, TextAndParseInBothByteOrders)
{
    const struct {
        std::uint32_t host;
        const char *text;
    } cases[] = {
        {0x00000000u, "0.0.0.0"},   {0xFFFFFFFFu, "255.255.255.255"}, {0xC0000201u, "192.0.2.1"},
        {0x7F000001u, "127.0.0.1"}, {0x01020304u, "1.2.3.4"},
    };
    for (const auto &c : cases) {
        char out[kDottedQuadSize];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(DottedQuadText(c.host, out), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
        // In memory the first number comes first, whatever the machine's order.
        const unsigned char wire[4] = {
            static_cast<unsigned char>(c.host >> 24), static_cast<unsigned char>(c.host >> 16),
            static_cast<unsigned char>(c.host >> 8), static_cast<unsigned char>(c.host)};
        DottedQuadBytes(wire, out);
        EXPECT_STREQ(out, c.text);
        std::uint32_t back = 0x5A5A5A5Au;
        EXPECT_EQ(DottedQuadParse(c.text, &back), 0) << c.text;
        EXPECT_EQ(back, c.host) << c.text;
    }
    for (const char *bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1.2.3.-4",
                            "a.b.c.d", "1..2.3", "1.2.3.4\n"}) {
        // A refused text must leave the caller's value alone, so 7 has to survive each of these.
        std::uint32_t back = 7;
        EXPECT_EQ(DottedQuadParse(bad, &back), -1) << bad;
        EXPECT_EQ(back, 7u) << bad;
    }
    // Null text is refused before the result pointer, null as well here, is written.
    EXPECT_EQ(DottedQuadParse(nullptr, nullptr), -1);
}

TEST(Html, EscapesTheFiveMarkupCharactersOnly)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"", ""},
        {"plain text 1.2", "plain text 1.2"},
        {"<script>", "&lt;script&gt;"},
        {"a&b", "a&amp;b"},
        {"&amp;", "&amp;amp;"}, // escaped again, never taken as an entity
        {"\"x\" 'y'", "&quot;x&quot; &#39;y&#39;"},
        {"\xe4\n\t", "\xe4\n\t"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HtmlEscaped(c.in), c.out) << c.in;
    EXPECT_EQ(HtmlEscaped(nullptr), "");
    // Appending counts its own bytes, stops at n and passes a NUL through.
    std::string dst = "x";
    // The length 4 covers '<', 'a', the NUL and '>', which add 4 + 1 + 1 + 4 = 10 bytes. The 'b'
    // stays out, and the "x" already in dst is not counted.
    EXPECT_EQ(HtmlAppendEscaped(dst, "<a\0>b", 4), 10u);
    EXPECT_EQ(dst, std::string("x&lt;a\0&gt;", 11));
}

TEST(Ascii, LowerChangesOnlyTheLetters)
{
    // '@' and '[' sit directly beside 'A' and 'Z', '`' and '{' beside 'a' and 'z', so a range off
    // by one would show.
    EXPECT_EQ(AsciiLower("Diversion-Inhibited;Reason=X@[]`{"), "diversion-inhibited;reason=x@[]`{");
    EXPECT_EQ(AsciiLower("\xC4\xD6 \xe4"), "\xC4\xD6 \xe4"); // bytes above 127 stay
    // The cast picks the overload for C strings, where null gives an empty result.
    EXPECT_EQ(AsciiLower(static_cast<const char *>(nullptr)), "");
    EXPECT_EQ(AsciiLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

} // namespace
