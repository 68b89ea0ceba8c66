// The firmware upload streamed into the download buffer while its body
// arrives: the multipart boundary, the part header, the image bytes.
#pragma once

#include "RTOS/midware/img_buf.h"

#include <cstdint>

struct ZVUploadStruct {
    std::int32_t upload_ptr;     // bytes of the current part in dst_ptr
    std::int32_t abandon_header; // 1 once the part header is stripped
    std::int32_t FileType;
    std::int32_t boundary_ptr; // boundary characters matched so far
    std::int32_t mime_state;   // boundary lines passed; 1 inside the first part
    std::int32_t content_length;
    char *dst_ptr;
    // The end of the part header may fall between two pieces: how much of
    // "\n\r\n" or "\n\n" the last bytes showed.
    std::int32_t header_end;
};

// "\r\n--" and the Content-Type's boundary.
extern char boundary[128];
extern ZVUploadStruct *UploadCtlDataPtr;

// A new record (zero-filled, system allocator) for the content type; for
// "multipart/form-data" sets `boundary`. NULL for a multipart type without
// a usable boundary, or without memory.
ZVUploadStruct *GetQueryDataBoundary(const char *contentType);
// One piece of the body: the image length so far, 0 when the piece held no
// image bytes, -1 refused (a wrong image name, an image past the buffer).
int ProcessWebUpgradePost(ZVUploadStruct *up, char *data, const char *bound, int len);
// Appends the piece's part bytes (after the part header) to the buffer.
int CopyDataToImageBuffer(ZVUploadStruct *up);
// Forgets the upload: ImageFileLen 0, no boundary.
void InitUpdateData(void);
void ReleaseUploadRecord(ZVUploadStruct *up);
