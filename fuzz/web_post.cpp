// The POST hook's multipart parser and command list on arbitrary bodies, in
// a device root of their own: the first byte picks the upload kind (or the
// command list); nothing is written outside the photo and configuration
// folders of that root.
#include "Cfg/CfgDefault.h"
#include "Cfg/CfgRecord.h"
#include "host/paths.h"
#include "webs/webs_core.h"
#include "webs/webs_post.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{

void setUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    std::string dir = std::filesystem::temp_directory_path() / ("fzpost" + std::to_string(getpid()));
    std::filesystem::create_directories(dir + "/zvcfg/photo");
    std::filesystem::create_directories(dir + "/zvcfg/sysphoto");
    std::filesystem::create_directories(dir + "/tmp");
    host::set_root(dir);
    SetDefaultCfg(&CfgBuffer);
    atexit([] { std::filesystem::remove_all(host::root()); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    setUp();
    std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    int kind = data[0] % 7;
    if (kind == 6) {
        ProcessWebPostQuery(body.c_str());
        return 0;
    }
    ZVUploadStruct up{};
    up.FileType = kind == 1 ? 0 : kind; // configuration text is saved: keep it rare
    int r = ZVwebsPostUploadConfig(&up, body.data(), "\r\n--b", static_cast<int>(body.size()));
    if (r != 1 && r != -1 && r != ZV_POST_REFUSED_PAGE)
        abort();
    return 0;
}
