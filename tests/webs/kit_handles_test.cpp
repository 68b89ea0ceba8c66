// The kit's handle lists: the kit grows them, the web core frees their
// entries (hFree is the core's).
#include <gtest/gtest.h>

#include "webkit/uemf.h"

TEST(KitHandles, ListGrowsAndReportsItsHighestUsedHandle)
{
    void **list = nullptr;
    int mark[20];
    int h = -1;
    for (int i = 0; i < 20; i++) {
        h = hAlloc(&list);
        list[h] = &mark[i]; // the caller fills the slot it got
    }
    EXPECT_EQ(h, 19);
    long *mp = reinterpret_cast<long *>(list) - H_OFFSET;
    EXPECT_EQ(mp[H_LEN], 32);
    EXPECT_EQ(mp[H_USED], 20);
    EXPECT_EQ(hFree(&list, 19), 19);
    EXPECT_EQ(hAlloc(&list), 19); // the free slot is taken again
    list[19] = &mark[19];
    for (int i = 0; i < 20; i++)
        hFree(&list, i);
    EXPECT_EQ(list, nullptr); // gone with its last entry
}
