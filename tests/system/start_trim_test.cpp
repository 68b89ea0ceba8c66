// After the start the clean pages of read-only file mappings go back to the
// kernel; data (written, copied or anonymous pages) never does.
#include "RTOS/oss/vos/start/start_trim.h"

#include "support/temp_dev_root.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace
{

constexpr size_t kPage = 4096;
constexpr size_t kPages = 16;
constexpr size_t kLen = kPage * kPages;

TEST(StartTrim, OnlyPrivateReadOnlyFileMappingsWithoutCopiedPages)
{
    struct Case {
        const char *perms, *path;
        long anonymous_kB;
        bool trimmed;
    } cases[] = {
        {"r-xp", "/usr/lib/libc.so.6", 0, true}, // code
        {"r--p", "/opt/voip", 0, true},          // read-only data
        {"r--p", "/opt/voip", 120, false},       // relocated at load: copies
        {"rw-p", "/opt/voip", 0, false},         // writable
        {"rwxp", "/opt/voip", 0, false},
        {"r--s", "/dev/shm/ring", 0, false},      // shared with others
        {"r--p", "", 0, false},                   // anonymous
        {"r--p", "[vvar]", 0, false},             // the kernel's
        {"---p", "/usr/lib/libc.so.6", 0, false}, // a gap between segments
        {"r-", "/opt/voip", 0, false},            // a head cut short
    };
    for (const Case &c : cases)
        EXPECT_EQ(start_trim_candidate(c.perms, c.path, c.anonymous_kB), c.trimmed)
            << c.perms << " " << c.path;
}

// Resident pages of a range, from /proc/self/pagemap (bit 63: present).
size_t Present(const void *at, size_t len)
{
    const int fd = open("/proc/self/pagemap", O_RDONLY);
    if (fd < 0)
        return 0;
    size_t n = 0;
    for (size_t off = 0; off < len; off += kPage) {
        uint64_t entry = 0;
        const auto page = (reinterpret_cast<uintptr_t>(at) + off) / kPage;
        if (pread(fd, &entry, sizeof entry, static_cast<off_t>(page * sizeof entry)) == sizeof entry &&
            (entry >> 63) != 0)
            ++n;
    }
    close(fd);
    return n;
}

struct Mapped {
    unsigned char *p = nullptr;
    explicit Mapped(int fd, int prot, int flags = MAP_PRIVATE)
    {
        void *m = mmap(nullptr, kLen, prot, flags, fd, 0);
        p = m == MAP_FAILED ? nullptr : static_cast<unsigned char *>(m);
    }
    ~Mapped()
    {
        if (p != nullptr)
            munmap(p, kLen);
    }
    unsigned Touch() const
    {
        unsigned sum = 0;
        for (size_t i = 0; i < kLen; i += kPage)
            sum += static_cast<volatile unsigned char *>(p)[i];
        return sum;
    }
};

// A file of its own for each mapping (the kernel never hands back a page a
// second mapping holds), synced (nor a dirty one).
struct File {
    int fd = -1;
    File(const TempDir &dir, const char *name, const std::string &text)
    {
        fd = open((dir.path() / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0 &&
            (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(fd) != 0)) {
            close(fd);
            fd = -1;
        }
    }
    ~File()
    {
        if (fd >= 0)
            close(fd);
    }
};

TEST(StartTrim, HandsBackReadOnlyFilePagesAndLeavesDataAlone)
{
    TempDir dir{"trim"};
    std::string text(kLen, '\0');
    for (size_t i = 0; i < kLen; ++i)
        text[i] = static_cast<char>('a' + i % 23);
    File probeFile(dir, "probe", text), codeFile(dir, "code", text), copiedFile(dir, "copied", text),
        writableFile(dir, "writable", text), sharedFile(dir, "shared", text);
    ASSERT_TRUE(probeFile.fd >= 0 && codeFile.fd >= 0 && copiedFile.fd >= 0 && writableFile.fd >= 0 &&
                sharedFile.fd >= 0);
    // Without the advice (an older kernel, an emulator) there is nothing to check.
    {
        Mapped probe(probeFile.fd, PROT_READ);
        ASSERT_NE(probe.p, nullptr);
        probe.Touch();
        if (Present(probe.p, kLen) != kPages || madvise(probe.p, kLen, 21 /* MADV_PAGEOUT */) != 0 ||
            Present(probe.p, kLen) != 0)
            GTEST_SKIP() << "this kernel does not page out on advice";
    }
    Mapped code(codeFile.fd, PROT_READ);                      // r--p: handed back
    Mapped copied(copiedFile.fd, PROT_READ);                  // r--p holding a copied page: kept
    Mapped writable(writableFile.fd, PROT_READ | PROT_WRITE); // rw-p, only read: kept
    Mapped shared(sharedFile.fd, PROT_READ, MAP_SHARED);      // r--s: kept
    void *a = mmap(nullptr, kLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(a, MAP_FAILED);
    auto *anon = static_cast<unsigned char *>(a);
    ASSERT_TRUE(code.p && copied.p && writable.p && shared.p);
    ASSERT_EQ(mprotect(copied.p, kLen, PROT_READ | PROT_WRITE), 0);
    copied.p[0] = 'R'; // a copy, as relocation at load leaves one
    ASSERT_EQ(mprotect(copied.p, kLen, PROT_READ), 0);
    std::memset(anon, 'A', kLen);
    code.Touch();
    copied.Touch();
    writable.Touch();
    shared.Touch();

    EXPECT_GT(start_trim_pages(), 0);

    EXPECT_EQ(Present(code.p, kLen), 0u);
    EXPECT_EQ(Present(copied.p, kLen), kPages);
    EXPECT_EQ(Present(writable.p, kLen), kPages);
    EXPECT_EQ(Present(shared.p, kLen), kPages);
    EXPECT_EQ(Present(anon, kLen), kPages);
    // Handed back is not lost: the pages read again from the file.
    EXPECT_EQ(std::memcmp(code.p, text.data(), kLen), 0);
    EXPECT_EQ(copied.p[0], 'R');
    EXPECT_EQ(std::memcmp(copied.p + 1, text.data() + 1, kLen - 1), 0);
    for (size_t i = 0; i < kLen; i += kPage)
        EXPECT_EQ(anon[i], 'A');
    munmap(anon, kLen);
}

} // namespace
