// digitmap: a digit map offered keys one by one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Call/DigitMap.h"
#include "CallScript.h"
#include "Cfg/cfg_account.h"
#include "../tool_help.h"

// The usage and commands, printed by --help and after a wrong call.
static constexpr const char kUsage[] =
    "usage: digitmap MAP KEYS [--profile P] [--index N] [--unregistered]\n"
    "\n"
    "digitmap MAP KEYS [--profile P] [--index N] [--unregistered]: offers the\n"
    "keys one by one to a digit map built from MAP and prints \"<key> <result>\"\n"
    "per key; after 1 or 3 a blank and the rewritten number. An invalid map\n"
    "prints the fallback log line and runs on the default.\n";

// Options are handled first, from argument 3 on, and the map is built only once they are all
// accepted. The keys then go in singly while the number string grows beside them, so each
// DigitmapProReq call sees the key and everything dialled so far.
int main(int argc, char **argv)
{
    if (ToolHelpAsked(argc, argv, kUsage))
        return 0;
    if (argc < 3) {
        return ToolUsage(kUsage);
    }
    int index = 0;
    bool registered = true;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but stands last fails the i + 1 test and falls through to
        // the unknown option message.
        if (a == "--profile" && i + 1 < argc) {
            if (!CallScriptProfile(argv[++i])) {
                std::fprintf(stderr, "digitmap: unknown profile %s\n", argv[i]);
                return 2;
            }
        } else if (a == "--index" && i + 1 < argc) {
            index = std::atoi(argv[++i]);
        } else if (a == "--unregistered") {
            registered = false;
        } else {
            std::fprintf(stderr, "digitmap: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    if (index < 0 || index >= DIGITMAP_MAX_OBJ) {
        std::fprintf(stderr, "digitmap: index 0..%d\n", DIGITMAP_MAX_OBJ - 1);
        return 2;
    }
    // The flag goes into the slot with the same index that the map and the key requests use, so
    // --unregistered touches only that account.
    AccountInfo[index].RegStatus = registered ? 1 : 0;
    // The constructor gets this writable copy instead of the argument itself. At most 1023
    // characters of MAP are kept.
    static char text[1024];
    std::snprintf(text, sizeof text, "%s", argv[1]);
    DeviceDigitmap.head.DefaultDigitmapStr = DefaultDialPlanStr;
    DeviceDigitmap.head.DigitmapObjNums = DIGITMAP_MAX_OBJ;
    DigitmapChnObjConstruct(index, text, DefaultDialPlanStr);
    DigitmapProStop(static_cast<uint16_t>(index));
    char number[DIGITMAP_NUMBER_SIZE] = {};
    for (const char *k = argv[2]; *k != '\0'; ++k) {
        // The length is measured again for each key because DigitmapProReq gets the buffer
        // writable and may have changed the number.
        const std::size_t n = std::strlen(number);
        // One byte stays free for the terminator. With a full buffer the key is still offered but
        // no longer appended.
        if (n < DIGITMAP_NUMBER_SIZE - 1) {
            number[n] = *k;
            number[n + 1] = '\0';
        }
        const int r = DigitmapProReq(static_cast<uint16_t>(index), static_cast<uint8_t>(*k), number);
        if (r == 1 || r == 3)
            std::printf("%c %d %s\n", *k, r, number);
        else
            std::printf("%c %d\n", *k, r);
        // Only 0 and 4 let the dialling go on. After any other result the remaining keys are not
        // offered.
        if (r != 0 && r != 4)
            break;
    }
    return 0;
}
