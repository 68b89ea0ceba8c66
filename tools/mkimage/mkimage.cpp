// mkimage: an image file whose head the program's checks accept.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "RTOS/midware/imgcheck/img_check.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: mkimage [--version A.B.C.D] [--time \"YYYY-MM-DD hh:mm\"] [--name NAME] [--bytes N] OUT\n"
    "\n"
    "Makes an image file with a head the program's checks accept: length, word\n"
    "sum and digest (with the integrity constants of the build) right.\n"
    "\n"
    "N counts the whole file (head and a fixed filler); 512 gives a head alone.\n";

namespace
{

int usage(const char * /*prog*/)
{
    return ToolUsage(kUsage);
}

} // namespace

int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    unsigned v[4] = {1, 0, 3, 0};
    unsigned year = 2017, mon = 2, day = 23, hour = 19, min = 35;
    std::string name = "img_743.bin";
    unsigned long long bytes = 512;
    const char *out = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool more = i + 1 < argc;
        char tail;
        if (a == "--version" && more) {
            if (std::sscanf(argv[++i], "%u.%u.%u.%u%c", &v[0], &v[1], &v[2], &v[3], &tail) != 4 ||
                v[0] > 255 || v[1] > 255 || v[2] > 255 || v[3] > 255)
                return usage(argv[0]);
        } else if (a == "--time" && more) {
            if (std::sscanf(argv[++i], "%u-%u-%u %u:%u%c", &year, &mon, &day, &hour, &min, &tail) != 5 ||
                year > 65535 || mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59)
                return usage(argv[0]);
        } else if (a == "--name" && more) {
            name = argv[++i];
            // At most 15 bytes, so the copy to offset 16 ends by offset 30 and leaves byte 31
            // zero.
            if (name.size() > 15)
                return usage(argv[0]);
        } else if (a == "--bytes" && more) {
            char *end = nullptr;
            bytes = std::strtoull(argv[++i], &end, 10);
            // The end pointer catches text after the digits, such as 512k. An empty text converts
            // to 0 and fails the lower bound.
            if (end == nullptr || *end != '\0' || bytes < 512 || bytes % 2 != 0 || bytes > 8388608)
                return usage(argv[0]);
        } else if (out == nullptr && a.rfind("--", 0) != 0) {
            out = argv[i];
        } else {
            return usage(argv[0]);
        }
    }
    if (out == nullptr)
        return usage(argv[0]);

    // The vector starts zeroed, so head bytes that nothing below sets are zero when ImgSeal runs.
    std::vector<std::uint8_t> f(bytes);
    // The filler depends on the offset alone, so equal options give equal filler: 3, 10, 17 from
    // offset 512 on.
    for (std::size_t i = 512; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (int k = 0; k < 4; ++k)
        f[6 + k] = static_cast<std::uint8_t>(v[k]);
    // High byte first: 2017 is 0x07E1 and is stored as 07 E1.
    f[10] = static_cast<std::uint8_t>(year >> 8);
    f[11] = static_cast<std::uint8_t>(year);
    f[12] = static_cast<std::uint8_t>(mon);
    f[13] = static_cast<std::uint8_t>(day);
    f[14] = static_cast<std::uint8_t>(hour);
    f[15] = static_cast<std::uint8_t>(min);
    std::memcpy(f.data() + 16, name.c_str(), name.size());
    // Must come after the fields and the filler, because a sum or digest taken earlier would not
    // match the final bytes.
    ImgSeal(f.data(), static_cast<std::uint32_t>(f.size()));

    std::FILE *o = std::fopen(out, "wb");
    // The result of fclose counts too, since buffered bytes may reach the disk, and fail there,
    // only at that point.
    if (o == nullptr || std::fwrite(f.data(), 1, f.size(), o) != f.size() || std::fclose(o) != 0) {
        std::perror(out);
        return 1;
    }
    return 0;
}
