// The streamed firmware upload parser on arbitrary bodies: the first byte
// picks the piece size, the rest is the body of a multipart upload whose
// boundary is "b". The image never passes the buffer and the parser's
// results stay within what it was given.
#include "webs/webs_upload.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    size_t piece = 1 + data[0] % 255;
    std::string body(reinterpret_cast<const char *>(data) + 1, size - 1);
    InitUpdateData();
    ZVUploadStruct *up = GetQueryDataBoundary("multipart/form-data; boundary=b");
    if (up == nullptr)
        abort();
    int last = 0;
    for (size_t at = 0; at < body.size(); at += piece) {
        std::string p = body.substr(at, piece);
        int r = ProcessWebUpgradePost(up, p.data(), boundary, static_cast<int>(p.size()));
        if (r < -1 || ImageFileLen.load() < 0 || static_cast<size_t>(ImageFileLen.load()) > IMAGE_BUFFER_SIZE)
            abort();
        if (r > 0 && r < last)
            abort(); // the image only grows
        if (r < 0)
            break;
        if (r > 0)
            last = r;
    }
    if (static_cast<size_t>(ImageFileLen.load()) > body.size())
        abort();
    ReleaseUploadRecord(up);
    InitUpdateData();
    return 0;
}
