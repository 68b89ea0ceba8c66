// Kernel buffers behind GetMCB/RetMCB: size classes and zero fill.
#include <gtest/gtest.h>

#include <cstring>

#include "RTOS/oss/proc_if.h"
#include "RTOS/oss/oss_msg.h"

TEST(ProcBuffer, SizeClassIsStrictlyAboveTheRequest)
{
    // Up to 8191 the class is the next power of two strictly above the request, with 16 the
    // smallest, so 16 gives 32. A request of 8192 fits exactly, and larger ones round up to a
    // multiple of 16: 8200 gives 8208.
    struct {
        std::size_t req, cls;
    } cases[] = {
        {0, 16},      {15, 16},     {16, 32},     {31, 32},     {32, 64},       {40, 64},
        {63, 64},     {64, 128},    {255, 256},   {1023, 1024}, {4095, 4096},   {4096, 8192},
        {8040, 8192}, {8191, 8192}, {8192, 8192}, {8200, 8208}, {16448, 16448},
    };
    for (auto c : cases)
        EXPECT_EQ(OSS_UBSizeClass(c.req), c.cls) << "request " << c.req;
}

TEST(ProcBuffer, GetMCBIsZeroFilledAndRetMCBRefusesNull)
{
    auto *p = static_cast<unsigned char *>(GetMCB(1000));
    ASSERT_NE(p, nullptr);
    // A request for 1000 falls in the 1024 class, and the whole block is checked and written, not
    // just the part asked for.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(p[i], 0) << i;
    std::memset(p, 0xAB, 1024);
    EXPECT_EQ(RetMCB(p), 0u);
    EXPECT_EQ(RetMCB(nullptr), ROS_ERR_SEND);
    // The largest 16-bit request is served whole.
    p = static_cast<unsigned char *>(GetMCB(0xFFFF));
    ASSERT_NE(p, nullptr);
    p[0xFFFE] = 1;
    EXPECT_EQ(RetMCB(p), 0u);
}

TEST(ProcBuffer, CopyMemoryHandlesOverlap)
{
    char buf[] = "abcdefgh";
    // The target overlaps the end of the source. A plain forward byte copy would reread its own
    // output and give "abababah".
    OSS_CopyMemory(buf + 2, buf, 5);
    EXPECT_STREQ(buf, "ababcdeh");
    OSS_CopyMemory(buf, buf + 2, 5);
    EXPECT_STREQ(buf, "abcdedeh");
    char up[] = "Sip-Pro1z";
    EXPECT_STREQ(UpperString(up), "SIP-PRO1Z");
}
