// The configuration text reader and the setter behind it, as texts arrive
// from the web and from provisioning. The first byte picks the source and
// the shared-file flag; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Cfg/CfgDefault.h"
#include "Cfg/CfgKeyTable.h"
#include "Cfg/CfgReader.h"
#include "Cfg/CfgRecord.h"
#include "Cfg/CfgSetter.h"
#include "Cfg/CfgWriter.h"
#include "Global/build_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // No service of another subsystem runs here.
    gCfgSetterServices = {};
    const int flag = data[0] % 3, common = (data[0] >> 2) & 1;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    SetDefaultCfg(&CfgBuffer);
    GetPostCfg(text.data(), static_cast<int>(size - 1), flag, common);

    // Text from outside never leaves a record that a save cannot write.
    size_t n = CfgTextLength(&CfgBuffer);
    static char saved[CFG_TEXT_SIZE], again[CFG_TEXT_SIZE];
    std::memset(saved, 0, sizeof saved);
    int len = Codec_CfgBuf_to_str(&CfgBuffer, saved);
    if (len < 0) {
        if (flag != CFG_FROM_FLASH || n < static_cast<size_t>(CFG_TEXT_SIZE))
            abort();
        return 0;
    }
    if (static_cast<size_t>(len) != n)
        abort();

    // The saved text reads back as the record: no value hides or cuts a key.
    static CfgStructTg before;
    before = CfgBuffer;
    SetDefaultCfg(&CfgBuffer);
    CfgApplyStoredText(saved, static_cast<int>(sizeof saved));
    for (size_t i = 0; i < CfgKeyWriteCount; ++i) {
        const CfgKeyEntry &e = CfgKeyTable[CfgKeyWriteOrder[i]];
        if (e.offset < 0 || ((e.flags & CFG_KEY_PHONE) && IsPhone != 1))
            continue;
        const char *a = static_cast<const char *>(CfgKeyMember(&before, &e));
        const char *b = static_cast<const char *>(CfgKeyMember(&CfgBuffer, &e));
        size_t width = e.kind != CFG_KIND_TEXT ? e.size : e.set == CFG_SET_T2 ? 2 : strnlen(a, e.size) + 1;
        if (std::memcmp(a, b, width) != 0)
            abort();
    }
    std::memset(again, 0, sizeof again);
    if (Codec_CfgBuf_to_str(&CfgBuffer, again) != len || std::memcmp(saved, again, sizeof saved) != 0)
        abort();
    return 0;
}
