// The streamed firmware upload: each piece of a multipart body is matched
// against the boundary line and the first part's bytes after its header go
// into the download buffer at ImageFileLen.
#include "webs/webs_upload.h"

#include "Global/build_profile.h"
#include "RTOS/midware/log/zv_log.h"

#include <cstdlib>
#include <cstring>

char boundary[128];
ZVUploadStruct *UploadCtlDataPtr = nullptr;

namespace
{

// Advances the header end search by one byte; true at its end.
bool HeaderEnds(ZVUploadStruct *up, char c)
{
    if (c == '\n' && up->header_end != 0) {
        up->header_end = 0;
        return true;
    }
    if (c == '\r' && up->header_end == 1) {
        up->header_end = 2;
    } else {
        up->header_end = c == '\n' ? 1 : 0;
    }
    return false;
}

} // namespace

ZVUploadStruct *GetQueryDataBoundary(const char *contentType)
{
    const char *ct = contentType ? contentType : "";
    char line[sizeof boundary] = "";
    if (strncmp(ct, "multipart/form-data", 19) == 0) {
        const char *b = strstr(ct, "boundary=");
        if (b == nullptr)
            return nullptr;
        b += 9;
        size_t n;
        if (b[0] == '"') {
            const char *end = strchr(++b, '"');
            n = end ? static_cast<size_t>(end - b) : 0;
        } else {
            n = strcspn(b, "; \t");
        }
        if (n == 0 || n > sizeof boundary - 5)
            return nullptr; // the line would not fit: no boundary
        memcpy(line, "\r\n--", 4);
        memcpy(line + 4, b, n);
        line[4 + n] = '\0';
    }
    auto *up = static_cast<ZVUploadStruct *>(calloc(1, sizeof(ZVUploadStruct)));
    if (up == nullptr) {
        zv_printf("GetQueryDataBoundary: malloc StUpdateImageData.UploadPtr fail\n");
        return nullptr;
    }
    if (line[0] != '\0') {
        memcpy(boundary, line, sizeof boundary);
        up->mime_state = 0;
        up->boundary_ptr = 2; // the first boundary has no line break before it
    }
    UploadCtlDataPtr = up;
    return up;
}

void ReleaseUploadRecord(ZVUploadStruct *up)
{
    if (up == nullptr)
        return;
    free(up->dst_ptr);
    if (UploadCtlDataPtr == up)
        UploadCtlDataPtr = nullptr;
    free(up);
}

int CopyDataToImageBuffer(ZVUploadStruct *up)
{
    const char *data = up->dst_ptr;
    int len = up->upload_ptr;
    if (up->abandon_header == 0) {
        int i = 0;
        while (i < len && !HeaderEnds(up, data[i]))
            i++;
        if (i == len)
            return ImageFileLen.load(); // all of it header so far
        up->abandon_header = 1;
        data += i + 1;
        len -= i + 1;
    }
    int have = ImageFileLen.load();
    if (len <= 0)
        return have;
    if (static_cast<size_t>(have) + static_cast<size_t>(len) > IMAGE_BUFFER_SIZE)
        return -1;
    memcpy(ImageBuffer + have, data, static_cast<size_t>(len));
    int now = have + len;
    ImageFileLen = now;
    size_t nameLen = strlen(ImgFileName);
    if (static_cast<size_t>(now) >= 16 + nameLen && static_cast<size_t>(have) < 16 + nameLen) {
        const char *name = reinterpret_cast<const char *>(ImageBuffer + 16);
        if (strncmp(name, ImgFileName, nameLen) != 0) {
            int shown = static_cast<int>(strnlen(name, static_cast<size_t>(now) - 16 < 32 ? now - 16 : 32));
            zv_printf("RTOS_Upgrade: FileName %.*s Error, Should be %s\n", shown, name, ImgFileName);
            return -1;
        }
    }
    return now;
}

int ProcessWebUpgradePost(ZVUploadStruct *up, char *data, const char *bound, int len)
{
    if (up == nullptr || data == nullptr || bound == nullptr || bound[0] == '\0' || len < 0)
        return -1;
    int blen = static_cast<int>(strlen(bound));
    free(up->dst_ptr);
    up->dst_ptr = static_cast<char *>(calloc(1, static_cast<size_t>(len) + 64 + blen));
    if (up->dst_ptr == nullptr)
        return -1;
    up->upload_ptr = 0;
    char *out = up->dst_ptr;
    for (int i = 0; i < len; i++) {
        char c = data[i];
        if (c == bound[up->boundary_ptr]) {
            if (++up->boundary_ptr == blen) {
                up->boundary_ptr = 0;
                up->mime_state++;
            }
            continue;
        }
        if (up->mime_state == 1) {
            // A partial match was part data after all. A boundary line holds
            // its "\r" only first, so the byte may start a new match.
            memcpy(out + up->upload_ptr, bound, static_cast<size_t>(up->boundary_ptr));
            up->upload_ptr += up->boundary_ptr;
            up->boundary_ptr = 0;
            if (c == bound[0])
                up->boundary_ptr = 1;
            else
                out[up->upload_ptr++] = c;
        } else {
            up->boundary_ptr = 0;
        }
    }
    int r = 0;
    if (up->upload_ptr > 0)
        r = CopyDataToImageBuffer(up);
    free(up->dst_ptr);
    up->dst_ptr = nullptr;
    up->upload_ptr = 0;
    return r;
}

void InitUpdateData(void)
{
    ImageFileLen = 0;
    memset(boundary, 0, sizeof boundary);
}
