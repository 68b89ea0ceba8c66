// Base64 of the web core: the RFC 4648 vectors and Basic credentials.
#include "webs/base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

std::string Encode(const std::string &in, char guard = '#')
{
    char out[128];
    std::memset(out, guard, sizeof out);
    std::uint16_t n = 0xffff;
    Base64Encode(reinterpret_cast<const unsigned char *>(in.data()), static_cast<std::uint16_t>(in.size()),
                 out, &n);
    EXPECT_EQ(out[n], guard) << "writes past its output length";
    return std::string(out, n);
}

TEST(Base64, Rfc4648VectorsAndHighBytes)
{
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
    encodeblock(in, out, 1);
    EXPECT_EQ(std::string(out, 4), "TQ==");
    encodeblock(in, out, 2);
    EXPECT_EQ(std::string(out, 4), "Tao=");
}

} // namespace
