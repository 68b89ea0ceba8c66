// Fuzzes the phone-book scan for contact photo names: every name it yields
// must be a plain file name that fits a request line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "PSTN/fetch/exp_fetch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > PHOTO_BUF_SIZE)
        return 0;
    std::vector<char> book(data, data + size);
    book.push_back('\0');
    const int seen = ExpScanPhotoNames(
        book.data(),
        [](const char *name, void *) {
            if (name == nullptr)
                return;
            if (!ExpPhotoNameOk(name) || std::strlen(name) > 127)
                std::abort();
        },
        nullptr);
    if (seen < 0 || seen > PHOTO_SCAN_CONTACTS)
        std::abort();
    return 0;
}
