// Fuzzes the module end's status parsers with arbitrary texts: the first
// byte picks the parser. No UDP service and quiet neighbours, so replies and
// posts go nowhere; the tables they write must stay within bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "PSTN/exp_link.h"
#include "RTOS/oss/oss_test_harness.h"

namespace
{

void Drop(BYTE *, BYTE *, BYTE *) {}

bool Setup()
{
    OSS_TestReset();
    OSS_TestSetRow(8, "LCMEntry", Drop, 1);
    OSS_TestStart();
    gExpLinkHooks.SetScreensaverMode = [](int) {};
    return true;
}

using Parser = void (*)(char *, uint32_t, uint16_t);
constexpr Parser kParsers[] = {ExpRevRegisterStatus, ExpRevDndStatus,        ExpRevForwardStatus,
                               ExpRevRecordStatus,   ExpRevHoldStatus,       ExpRevVoiceMailStatus,
                               ExpRevLineStatus,     ExpRevBlfStatus,        ExpRevScreensaver,
                               ExpRevLedEvent,       PhoneCheckVersionAnswer};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = Setup();
    (void)ready;
    if (size == 0 || size > 16384)
        return 0;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    kParsers[data[0] % (sizeof kParsers / sizeof kParsers[0])](text.data(), 0xAC140001u, EXP_LINK_PORT);
    return 0;
}
