// Cuts a SIP byte stream (TCP or decrypted TLS) into messages by their
// Content-Length, in a bounded buffer of its own per link. Keep-alive line
// ends between messages are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned SIP_FRAME_BUF_SIZE = 16384;
inline constexpr unsigned SIP_FRAME_MIN_MSG = 10;
inline constexpr unsigned SIP_FRAME_MAX_MSG = 8000;

struct SipStreamFrame {
    unsigned len; // bytes held at the front of buf
    char buf[SIP_FRAME_BUF_SIZE];
};

enum SipFrameResult {
    SIP_FRAME_MORE = 0,    // no whole message held
    SIP_FRAME_MESSAGE = 1, // *msg, *msgLen name the next message
    SIP_FRAME_INVALID = -1 // too short, too long, no Content-Length, or overflow
};

void SipFrameReset(SipStreamFrame *f);
// Free room behind the held bytes; received bytes are written there and
// reported with SipFrameAdded.
unsigned SipFrameRoom(const SipStreamFrame *f, char **where);
void SipFrameAdded(SipStreamFrame *f, unsigned n);
// Appends outside bytes; INVALID when they do not fit.
int SipFrameAppend(SipStreamFrame *f, const void *data, unsigned n);
// The next whole message at the front. It stays valid until SipFrameConsume,
// which drops it from the buffer.
int SipFrameNext(SipStreamFrame *f, const char **msg, unsigned *msgLen);
void SipFrameConsume(SipStreamFrame *f, unsigned msgLen);
// The value of a Content-Length (or compact "l") header in a header block of
// len bytes that ends in the empty line; -1 when there is none.
long SipFrameContentLength(const char *head, unsigned len);
