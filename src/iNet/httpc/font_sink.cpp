/*
 * Gathers a byte stream in the caller's buffer and appends it to the font file one part at a time.
 * A caller either asks FontSinkRoom for a place, fills it and reports the count to FontSinkTook,
 * or hands its data to FontSinkPut, which loops over the same pair. FontSinkEnd writes the rest of
 * a stream that no limit closed; FontSinkClose writes nothing, so it comes last.
 */
#include "iNet/httpc/font_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "RTOS/midware/log/zv_log.h"
#include "host/paths.h"
#include "iNet/httpc/httpc.h"

namespace
{

int Open(FontSink *s)
{
    if (s->fd >= 0)
        return 0;
    s->fd = host::open("/zvfs/unifont.ttf", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (s->fd >= 0)
        return 0;
    zv_printf("%s: ######Cannot Create unifont.ttf!!!\n", s->tag);
    return -1;
}

// Appends what is held; the failure is logged with `word` ("fail" or "Fail").
int WriteHeld(FontSink *s, const char *word)
{
    if (Unifont2Flash(s->buf, s->held, s->fd) != s->held) {
        zv_printf("%s: Write unifont.ttf %s!!!\n", s->tag, word);
        return -1;
    }
    s->held = 0;
    return 0;
}

} // namespace

char *FontSinkRoom(const FontSink *s, int *room)
{
    long left = s->part - s->held;
    // With a part of 131072, a limit of 200000 and 131072 bytes already written, the room is
    // 68928, not a whole part.
    if (s->limit > 0)
        left = std::min(left, s->limit - s->total);
    *room = static_cast<int>(std::max(left, 0L));
    return s->buf + s->held;
}

int FontSinkTook(FontSink *s, int n)
{
    if (n <= 0)
        return 0;
    if (Open(s) != 0)
        return -1;
    s->held += n;
    s->total += n;
    // Tested before the part size, so a last part that is also a full one is written once.
    if (s->limit > 0 && s->total >= s->limit) {
        if (WriteHeld(s, s->last_fail) != 0)
            return -1;
        zv_printf("%s: Write unifont.ttf Sucessed!!!\n", s->tag);
        return 1;
    }
    if (s->held >= s->part && WriteHeld(s, "fail") != 0)
        return -1;
    return 0;
}

int FontSinkPut(FontSink *s, const char *data, int len)
{
    for (int off = 0; off < len;) {
        int room = 0;
        char *at = FontSinkRoom(s, &room);
        if (room == 0)
            return 1;
        const int take = std::min(room, len - off);
        std::memcpy(at, data + off, static_cast<std::size_t>(take));
        off += take;
        const int r = FontSinkTook(s, take);
        if (r != 0)
            return r;
    }
    return 0;
}

int FontSinkEnd(FontSink *s)
{
    if (Open(s) != 0)
        return -1;
    return s->held == 0 ? 0 : WriteHeld(s, "fail");
}

void FontSinkClose(FontSink *s)
{
    if (s->fd >= 0)
        close(s->fd);
    s->fd = -1;
}
