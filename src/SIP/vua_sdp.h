// SDP bodies: every one the device sends is written here from the local
// media of a call leg and the account's codec settings, and every one it
// receives is read here into the peer's media.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Global/records/ms_records.h"
#include "SipStack/sdp_message.h"

// Kinds of SDP written.
enum : int {
    SDP_KIND_OFFER = 0,
    SDP_KIND_ANSWER = 1,
    SDP_KIND_HOLD = 2,
    SDP_KIND_FAX = 3,
    SDP_KIND_T38 = 4,
};

// MEDIA_INFO.Direct of an answer to an offer marked inactive: written as
// "a=inactive" (the offer's direction wins over the media's).
constexpr uint16_t SDP_DIRECT_INACTIVE = 4;

// What GetMediaInfoFromSdp returns for an offer the device cannot take at
// all (no media line, no codec it knows, a port out of range): 488.
constexpr int SDP_NOT_ACCEPTABLE = -3;

// 0 with the text and its length, -1 on any failure. Kind 0 sets
// MPtr->Direct to 3. `size` is the buffer's size (callers pass 3,900).
int eX_sdp_message_pro(char *SdpBody, int *len, MEDIA_INFO *MPtr, int aid, int AudioType,
                       std::size_t size = SDP_PRINT_SIZE);
// Reads and always frees sdp. 0 with MediaPtr filled, -1 no usable media,
// -2 without MediaPtr, SDP_NOT_ACCEPTABLE. "a=inactive" reads as Direct 0
// and a hold (IsHoldSdp), as the address 0.0.0.0 does.
int GetMediaInfoFromSdp(int aid, sdp_message_t *sdp, MEDIA_INFO *MediaPtr);
// Codec, interval, direction, fax mode and key of the first media; -1 at
// 16 kHz without G.722, SDP_NOT_ACCEPTABLE without a codec the device knows.
int GetFirstCodecInfo(int aid, sdp_message_t *sdp, MEDIA_INFO *MediaPtr);

// The SDES key of a crypto attribute's "inline:" text: standard Base64 of
// at most 44 characters (ended by "|", blank or the end) decoded into out;
// the byte count, or -1 for a text that is too long, empty or not Base64.
int SdesKeyDecode(const char *text, uint8_t *out, std::size_t out_size);

// Whether the SDP of the message offers its first media as inactive.
struct vsip_message;
bool SdpOfferIsInactive(vsip_message *msg);

// Tests: the session version counter as at start.
void SdpResetForTest();
