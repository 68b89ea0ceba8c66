/*
 * Walks a tar archive header by header without unpacking it and refuses at the first thing it does
 * not accept. Both public calls hand Check a reader that fetches one 512-byte block at a given
 * offset, from memory or from an open file, so one set of rules serves both. Check verifies a
 * header's checksum before it uses the size, type and name, then steps over the data blocks. The
 * walk succeeds only at an all-zero block that follows at least one member.
 */
#include "iNet/client/tar_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string_view>

#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"

namespace
{

constexpr std::size_t kBlock = 512;

using BlockReader = std::function<bool(std::uint64_t offset, std::uint8_t *block)>;

// An octal field: digits, then blanks or NULs; false for anything else.
bool Octal(const std::uint8_t *p, std::size_t n, std::uint64_t &v)
{
    v = 0;
    std::size_t i = 0;
    while (i < n && p[i] == ' ')
        ++i;
    std::size_t digits = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '7'; ++i, ++digits) {
        // With v below 2^60, v * 8 + 7 stays below 2^63, so the next step cannot overflow.
        if (v >> 60)
            return false;
        v = v * 8 + (p[i] - '0');
    }
    for (; i < n; ++i)
        if (p[i] != ' ' && p[i] != '\0')
            return false;
    // A field of blanks or NULs alone is refused instead of being read as 0.
    return digits > 0;
}

bool ChecksumOk(const std::uint8_t *h)
{
    std::uint64_t want;
    if (!Octal(h + 148, 8, want))
        return false;
    std::uint64_t sum = 0;
    // The sum runs over unsigned bytes, with the checksum's own eight bytes counted as blanks;
    // these add 8 * 32 = 256.
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : h[i];
    return sum == want;
}

std::string_view Field(const std::uint8_t *p, std::size_t n)
{
    // A name that fills its field has no NUL, so n must bound the scan.
    std::size_t len = 0;
    while (len < n && p[len] != '\0')
        ++len;
    return {reinterpret_cast<const char *>(p), len};
}

// Relative, no ".." part, no control characters.
bool NameOk(std::string_view name)
{
    if (name.empty() || name.front() == '/')
        return false;
    std::size_t start = 0;
    // Whole parts are compared: "a/../b" is refused at its second part, while "..a" passes. The
    // last round sets start to size + 1, which ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos)
            end = name.size();
        if (name.substr(start, end - start) == "..")
            return false;
        start = end + 1;
    }
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

bool AllZero(const std::uint8_t *b)
{
    for (std::size_t i = 0; i < kBlock; ++i)
        if (b[i] != 0)
            return false;
    return true;
}

int Check(const BlockReader &read, std::uint64_t len, std::uint64_t max_total, const char **why)
{
    auto refuse = [why](const char *reason) {
        if (why != nullptr)
            *why = reason;
        return -1;
    };
    std::uint8_t h[kBlock];
    std::uint64_t off = 0, total = 0;
    unsigned members = 0;
    for (;;) {
        if (off + kBlock > len)
            return refuse("no end of archive");
        if (!read(off, h))
            return refuse("read error");
        if (AllZero(h))
            return members > 0 ? 0 : refuse("empty archive");
        if (std::memcmp(h + 257, "ustar", 5) != 0)
            return refuse("not a ustar header");
        if (!ChecksumOk(h))
            return refuse("bad header checksum");
        std::uint64_t size;
        if (!Octal(h + 124, 12, size))
            return refuse("bad size field");
        char type = static_cast<char>(h[156]);
        if (type == '5') {
            if (size != 0)
                return refuse("folder with data");
        } else if (type != '0' && type != '\0') {
            return refuse("member is neither a regular file nor a folder");
        }
        // The prefix field goes in front of the name field, so NameOk judges the joined path and
        // not its halves.
        std::string name(Field(h + 345, 155));
        if (!name.empty())
            name += '/';
        name += Field(h, 100);
        if (!NameOk(name))
            return refuse("member name is absolute or leaves the folder");
        if (size > max_total || total + size > max_total)
            return refuse("archive too large");
        total += size;
        // Data fills whole blocks: size 1000 gives (1000 + 511) / 512 = 2 blocks, so off moves by
        // 512 + 1024 = 1536.
        std::uint64_t blocks = (size + kBlock - 1) / kBlock;
        off += kBlock + blocks * kBlock;
        // Ending exactly at len passes here, but the next round then refuses because no zero block
        // follows.
        if (off > len)
            return refuse("member runs past the end");
        ++members;
    }
}

} // namespace

int tar_check_buffer(const std::uint8_t *data, std::size_t len, std::uint64_t max_total, const char **why)
{
    if (data == nullptr) {
        if (why != nullptr)
            *why = "no data";
        return -1;
    }
    return Check(
        [data](std::uint64_t off, std::uint8_t *block) {
            std::memcpy(block, data + off, kBlock);
            return true;
        },
        len, max_total, why);
}

int tar_check_file(const char *device_path, std::uint64_t max_total)
{
    if (device_path == nullptr)
        return -1;
    int fd = host::open(device_path, O_RDONLY | O_CLOEXEC);
    // This reason stands only when the open fails; Check replaces it through &why when it refuses.
    const char *why = "cannot open";
    int rc = -1;
    if (fd >= 0) {
        struct stat st {
        };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            rc = Check(
                [fd](std::uint64_t off, std::uint8_t *block) {
                    // A short read counts as an error, so a file that shrinks after fstat is
                    // refused.
                    return ::pread(fd, block, kBlock, static_cast<off_t>(off)) ==
                           static_cast<ssize_t>(kBlock);
                },
                static_cast<std::uint64_t>(st.st_size), max_total, &why);
        } else {
            why = "not a regular file";
        }
        ::close(fd);
    }
    if (rc != 0)
        zv_printf("tar check: %s refused (%s)\n", device_path, why);
    return rc;
}
