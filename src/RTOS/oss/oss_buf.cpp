// User buffers of the kernel: every message and every GetMCB buffer.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "RTOS/oss/oss_msg.h"
#include "RTOS/oss/oss_print.h"

namespace
{
std::atomic<long> s_ubLive{0};
std::atomic<long> s_ubFailAfter{-1};
} // namespace

long OSS_UBOutstanding()
{
    return s_ubLive.load();
}
void OSS_UBFailAfter(long n)
{
    s_ubFailAfter = n;
}

std::size_t OSS_UBSizeClass(std::size_t size)
{
    // The class is strictly above the request, so a zero byte always follows
    // data below 8192 bytes; receivers rely on it.
    if (size >= 8192)
        return size + size % 64;
    std::size_t cls = 16;
    while (cls <= size)
        cls <<= 1;
    return cls;
}

void *OSS_GetUB(std::size_t size)
{
    void *p = nullptr;
    long left = s_ubFailAfter.load();
    while (left >= 0 && !s_ubFailAfter.compare_exchange_weak(left, left - 1)) {
    }
    if (left != 0)
        p = std::calloc(1, OSS_UBSizeClass(size));
    if (p != nullptr)
        s_ubLive++;
    // Reports the failure like an assertion but lets the caller handle it.
    if (p == nullptr)
        OSS_AssertReport(__FILE__, __LINE__);
    return p;
}

int OSS_RetUB(void *buf)
{
    if (buf == nullptr)
        return -1;
    std::free(buf);
    s_ubLive--;
    return 0;
}

void *OSS_CopyMemory(void *dest, const void *src, std::size_t n)
{
    return std::memmove(dest, src, n);
}

char *UpperString(char *text)
{
    if (text == nullptr)
        return text;
    for (char *p = text; *p != '\0'; ++p) {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<char>(*p - 'a' + 'A');
    }
    return text;
}
