// Text of the link messages: a message buffer from the kernel pool and the
// receivers' substring reads. Every read is bounded by the received text; a
// field whose closing tag is missing or comes first is a missing field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PSTN/exp_link.h"

class ExpText
{
  public:
    explicit ExpText(std::size_t cap = EXP_MSG_SIZE);
    ~ExpText();
    ExpText(const ExpText &) = delete;
    ExpText &operator=(const ExpText &) = delete;

    // false when there was no pool block or a line did not fit
    bool ok() const { return buf_ != nullptr && !over_; }
    ExpText &Add(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    ExpText &AddText(const char *s, std::size_t n);
    const char *data() const { return buf_; }
    std::size_t size() const { return len_; } // without the NUL

  private:
    char *buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool over_ = false;
};

// The decimal after tag (the whole number); -1 when the tag is missing.
int ExpNumAfter(const char *text, const char *tag, long *out);
// The text between the end of tag a and the next b after it, into out
// (cut to n - 1); its length, or -1 when a or b is missing.
int ExpBetween(const char *text, const char *a, const char *b, char *out, std::size_t n);
// The same read as a decimal.
int ExpNumBetween(const char *text, const char *a, const char *b, long *out);
// A key item: the value after tag up to the next tag (less the newline before
// it), searched from from and before end; start and length, or -1.
int GetKeyItemContent(const char *from, const char *end, const char *tag, const char *next,
                      const char **start, int *len);
// Echo of the event id: "EVENT_ID:{" through the first "}" after it (at most
// 31 characters) and a newline; nothing when either is missing.
void SetMessageID(const char *rx, ExpText &out);
// The phone's event-id line with a fresh id.
void AddMessageID(ExpText &out);
// Bounded copy into a fixed field, always terminated.
void ExpCopyField(char *dst, std::size_t cap, const char *src, std::size_t n);

// Posts to the screen bridge / the phone's line process.
void ExpPostLcm(WORD16 event, const void *data, WORD16 len);
void ExpPostFxs(WORD16 event, const void *data, WORD16 len);
// The text and its terminator from the link port to peer:port, shown to the
// send tap first; -1 while the peer is unknown (0).
int ExpSendLinkText(uint32_t self, uint32_t peer, uint16_t port, const char *text, std::size_t len);
// The board's downlink switch and restart request.
void ExpSetDownLink(int on);
void ExpNeedReboot(int kind);

// Whole-word shared access to the link records.
template <typename T> inline T ExpLoad(T &w)
{
    return std::atomic_ref<T>(w).load(std::memory_order_relaxed);
}
template <typename T, typename V> inline void ExpStore(T &w, V v)
{
    std::atomic_ref<T>(w).store(static_cast<T>(v), std::memory_order_relaxed);
}

// Only the phone the module is linked to may command it: connected, and the
// datagram from the link record's peer address.
bool ExpFromLinkedPhone(uint32_t ip);
