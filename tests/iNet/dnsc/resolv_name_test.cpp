// Names in DNS messages: expansion with pointers and its limits, and
// compression against earlier names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "iNet/dnsc/resolv.h"

namespace
{

using Bytes = std::vector<unsigned char>;

// One expansion: at is the offset in msg where the name starts, and room is the output size told
// to the resolver, never above the 64 bytes really there. A null name means there is no text to
// compare.
struct ExpandCase {
    const char *what;
    Bytes msg;
    int at;
    int room;
    int result; // bytes taken, -1
    const char *name;
};

TEST(ResolvName, ExpandFollowsPointersWithinItsLimits)
{
    const ExpandCase cases[] = {
        {"plain", {3, 'w', 'w', 'w', 4, 't', 'e', 's', 't', 0}, 0, 64, 10, "www.test"},
        {"pointer", {4, 't', 'e', 's', 't', 0, 1, 'a', 0xC0, 0}, 6, 64, 4, "a.test"},
        {"dot in a label", {3, 'a', '.', 'b', 0}, 0, 64, 5, "a\\.b"},
        {"pointer loop", {1, 'a', 0xC0, 0}, 0, 64, -1, nullptr},
        {"label 64..191", {0x40, 'a', 0}, 0, 64, -1, nullptr},
        {"label past the end", {5, 'a', 'b'}, 0, 64, -1, nullptr},
        {"label one byte past the end", {3, 'a', 'b'}, 0, 64, -1, nullptr},
        {"pointer past the end", {1, 'a', 0xC0, 40}, 0, 64, -1, nullptr},
        {"output too small", {3, 'w', 'w', 'w', 4, 't', 'e', 's', 't', 0}, 0, 8, -1, nullptr},
        {"root", {0}, 0, 4, 1, ""},
    };
    for (const ExpandCase &c : cases) {
        char out[64];
        const int n =
            resolvDNExpand(c.msg.data(), c.msg.data() + c.msg.size(), c.msg.data() + c.at, out, c.room);
        EXPECT_EQ(n, c.result) << c.what;
        if (c.name != nullptr && n >= 0) {
            EXPECT_STREQ(out, c.name) << c.what;
        }
    }
}

TEST(ResolvName, CompressionPointsAtEarlierNames)
{
    unsigned char msg[128] = {};
    // The list opens with the message start, against which pointers are counted, and ends at the
    // null. The first call adds its name, which the second can then point to.
    unsigned char *dnptrs[10] = {msg, nullptr};
    // Names start behind the 12-byte header.
    unsigned char *p = msg + 12;
    int n = resolvDNComp("sip.test", p, 100, dnptrs, dnptrs + 10);
    ASSERT_EQ(n, 10);
    p += n;
    n = resolvDNComp("a.sip.test", p, 100, dnptrs, dnptrs + 10);
    ASSERT_EQ(n, 4); // "a" and a pointer to offset 12
    EXPECT_EQ(p[2], 0xC0);
    EXPECT_EQ(p[3], 12);
    char out[64];
    ASSERT_GT(resolvDNExpand(msg, p + n, p, out, sizeof out), 0);
    EXPECT_STREQ(out, "a.sip.test");

    // One more than the 63 characters a label may have.
    const std::string longLabel(64, 'x');
    EXPECT_EQ(resolvDNComp(longLabel.c_str(), p, 100, nullptr, nullptr), -1);
    EXPECT_EQ(resolvDNComp("a..b", p, 100, nullptr, nullptr), -1);
    // The name needs ten bytes and only five are offered.
    EXPECT_EQ(resolvDNComp("sip.test", p, 5, nullptr, nullptr), -1);
}

} // namespace
