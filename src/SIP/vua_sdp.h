// SDP bodies: every one the device sends is written here from the local
// media of a call leg and the account's codec settings, and every one it
// receives is read here into the peer's media.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MS/ms_records.h"
#include "SipStack/sdp_message.h"

// Kinds of SDP written.
enum : int {
    SDP_KIND_OFFER = 0,
    SDP_KIND_ANSWER = 1,
    SDP_KIND_HOLD = 2,
    SDP_KIND_FAX = 3,
    SDP_KIND_T38 = 4,
};

// 0 with the text and its length, -1 on any failure. Kind 0 sets
// MPtr->Direct to 3. `size` is the buffer's size (callers pass 3,900).
int eX_sdp_message_pro(char *SdpBody, int *len, MEDIA_INFO *MPtr, int aid, int AudioType,
                       std::size_t size = SDP_PRINT_SIZE);
// Reads and always frees sdp. 0 with MediaPtr filled, -1 no usable media,
// -2 without MediaPtr.
int GetMediaInfoFromSdp(int aid, sdp_message_t *sdp, MEDIA_INFO *MediaPtr);
// Codec, interval, direction, fax mode and key of the first media; -1 at
// 16 kHz without G.722.
int GetFirstCodecInfo(int aid, sdp_message_t *sdp, MEDIA_INFO *MediaPtr);

// The SDES key of a crypto attribute's "inline:" text: standard Base64 of
// at most 44 characters (ended by "|", blank or the end) decoded into out;
// the byte count, or -1 for a text that is too long, empty or not Base64.
int SdesKeyDecode(const char *text, uint8_t *out, std::size_t out_size);

// Tests: the session version counter as at start.
void SdpResetForTest();
