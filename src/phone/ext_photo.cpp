// Contact photos of BLF keys: the phone books name a photo per number; the
// uploaded photo archive is unpacked by the system daemon.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "host/paths.h"
#include "iNet/client/client.h"
#include "phone/ext_board.h"

namespace
{

// Turns a phone number into the path of a photo file by looking up the quoted number in a phone
// book and taking the photo name that follows it. GetPhotoPath asks the local book first, then the
// phone's book, whose photos lie in /tmp/exp_res/. ReadUploadPhoto fills that folder from the
// uploaded archive, so such a photo can only be found after it has run. Lookups keep no state:
// each one reads the book again.
constexpr const char *kLocalBook = "/tmp/LocalPhoto/phonebook.xml";
constexpr const char *kPhoneBook = "/tmp/phonebook.xml";
constexpr const char *kDefaultIcon = "/usr/local/share/phoneres/BLF1.png";
// Longest photo name without its terminator; a name buffer passed in needs kNameMax + 1 bytes.
constexpr int kNameMax = 64;
std::atomic<unsigned> g_unpack_wait_ms{1000};

// The whole file (at most PHOTO_BOOK_MAX bytes) as terminated text; empty on failure.
std::unique_ptr<char[]> read_book(const char *device_path)
{
    int fd = host::open(device_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[PHOTO_BOOK_MAX + 1]);
    std::size_t got = 0;
    // A read may return less than asked, so it repeats until end of file, an error or the limit.
    // Without a buffer the loop is skipped and the descriptor still gets closed.
    while (buf && got < PHOTO_BOOK_MAX) {
        ssize_t n = ::read(fd, buf.get() + got, PHOTO_BOOK_MAX - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (buf)
        buf[got] = '\0';
    return buf;
}

// A name that stays within its folder: no "/", not "." or "..".
bool plain_name(const char *name)
{
    return name[0] != '\0' && std::strchr(name, '/') == nullptr && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "..") != 0;
}

// Copies the text from s up to the next '"' (at most cap - 1 bytes); its length, or -1 without a quote.
int quoted(const char *s, char *out, std::size_t cap)
{
    const char *end = std::strchr(s, '"');
    if (end == nullptr)
        return -1;
    std::size_t n = static_cast<std::size_t>(end - s);
    if (n >= cap)
        n = cap - 1;
    std::memcpy(out, s, n);
    out[n] = '\0';
    // The full length, not the cut one: a 300 byte value in a 256 byte buffer gives 300, which
    // lets the callers reject it as longer than kNameMax.
    return static_cast<int>(end - s);
}

} // namespace

int GetDefaultPhoto(const char *entry, char *name)
{
    if (entry == nullptr || name == nullptr)
        return -1;
    const char *at = std::strstr(entry, "photoDefault");
    const char *open = at ? std::strchr(at, '"') : nullptr;
    char value[256] = {};
    int len = open ? quoted(open + 1, value, sizeof value) : -1;
    // No attribute or no quote gives -1, so it ends here too, along with names under 4 or over 64
    // bytes.
    if (len > kNameMax || len < 4) {
        std::snprintf(name, kNameMax + 1, "%s", "default.png");
    } else {
        std::memcpy(name, value, static_cast<size_t>(len));
        name[len] = '\0';
    }
    return 0;
}

// Returns 1 with a name from the book, 0 with the default photo's name, -1 with no usable entry.
// Kind 0 reads photoDefault in the local book, kind 1 photoSelect in the phone's book.
int GetPhonebookPhotoName(const char *number, char *name, int kind)
{
    if (number == nullptr || name == nullptr || number[0] == '\0' || (kind != 0 && kind != 1))
        return -1;
    auto book = read_book(kind == 0 ? kLocalBook : kPhoneBook);
    if (!book)
        return -1;
    char needle[128];
    // The quotes belong to the search text, so 101 does not match inside "1101". A number of 126
    // characters or more does not fit and is refused.
    int n = std::snprintf(needle, sizeof needle, "\"%s\"", number);
    if (n < 0 || n >= static_cast<int>(sizeof needle))
        return -1;
    const char *entry = std::strstr(book.get(), needle);
    if (entry == nullptr)
        return -1;
    const char *attr_name = kind == 0 ? "photoDefault" : "photoSelect";
    const char *attr = std::strstr(entry + n, attr_name);
    if (attr == nullptr)
        return -1;
    attr += std::strlen(attr_name);
    char value[256] = {};
    int len;
    if (kind == 0) {
        const char *cfg = std::strstr(attr, "Config:");
        // In photoDefault="Config:a.png" the distance is 2, for the equals sign and the quote. A
        // Config: more than 15 bytes on is not taken as this attribute's value.
        if (cfg == nullptr || cfg - attr > 15)
            return -1;
        len = quoted(cfg + 7, value, sizeof value);
    } else {
        const char *open = std::strchr(attr, '"');
        len = open ? quoted(open + 1, value, sizeof value) : -1;
    }
    if (len < 0)
        return -1;
    // Of the other values, a plain name of 1 to 3 bytes leads to the default photo, while an empty
    // one fails plain_name and gives -1.
    if (len > 3 && len <= kNameMax && plain_name(value)) {
        std::memcpy(name, value, static_cast<size_t>(len));
        name[len] = '\0';
        return 1;
    }
    if (len > kNameMax || !plain_name(value))
        return -1; // a name that would leave its folder or its buffer is no photo
    GetDefaultPhoto(entry, name);
    return 0;
}

// Returns 0 only when there is a photo to show; path can be filled on -1 as well. It must hold
// PHOTO_PATH_LEN bytes.
int GetPhotoPath(const char *number, char *path)
{
    if (number == nullptr || path == nullptr || number[0] == '\0')
        return -1;
    char name[kNameMax + 1] = {};
    // Only a name of its own counts here; a default from the local book still lets the phone's
    // book decide.
    if (GetPhonebookPhotoName(number, name, 0) == 1) {
        std::snprintf(path, PHOTO_PATH_LEN, "/tmp/LocalPhoto/%s", name);
        return 0;
    }
    switch (GetPhonebookPhotoName(number, name, 1)) {
    case 1:
        std::snprintf(path, PHOTO_PATH_LEN, "/tmp/exp_res/%s", name);
        // The book can name a photo whose archive is not unpacked yet, so the file itself must
        // open.
        return CheckFileExist(path) == 0 ? 0 : -1;
    case 0:
        std::snprintf(path, PHOTO_PATH_LEN, "/usr/local/share/phoneres/%s", name);
        return -1; // the default photo is not shown
    default:
        std::snprintf(path, PHOTO_PATH_LEN, "%s", kDefaultIcon);
        return -1;
    }
}

int CheckFileExist(const char *path)
{
    if (path == nullptr)
        return -1;
    int fd = host::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ::close(fd);
    return 0;
}

int FileCopy(const char *src, const char *dst)
{
    // The source is opened first, so a missing source returns -1 before the destination is created
    // or emptied; -2 means the destination did not open.
    int in = src ? host::open(src, O_RDONLY | O_CLOEXEC) : -1;
    if (in < 0)
        return -1;
    int out = dst ? host::open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
    if (out < 0) {
        ::close(in);
        return -2;
    }
    char buf[4096];
    ssize_t n;
    while ((n = ::read(in, buf, sizeof buf)) > 0)
        if (::write(out, buf, static_cast<std::size_t>(n)) != n)
            break;
    ::close(in);
    ::close(out);
    return 0;
}

// Returns -1 at once without an archive, so it can be polled. Otherwise it blocks the caller
// between tries, up to about 10 seconds with the default wait.
int ReadUploadPhoto()
{
    if (CheckFileExist("/tmp/exp_res.tar") != 0)
        return -1;
    for (int i = 0; i < 10; ++i) {
        untar_file("/tmp/", "/tmp/", "exp_res.tar");
        std::string dir = host::path("/tmp/exp_res/");
        // The folder's appearance is the sign that the unpacking has happened; O_DIRECTORY refuses
        // a plain file of that name.
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(g_unpack_wait_ms.load()));
    }
    ::unlink(host::path("/tmp/exp_res.tar").c_str());
    return 0;
}

void SetUploadPhotoWaitForTest(unsigned ms)
{
    g_unpack_wait_ms = ms;
}
