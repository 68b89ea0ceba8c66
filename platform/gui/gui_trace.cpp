// The draw trace: every text call and every copy into the window, kept in
// memory for tests and appended to "<root>/host/draw.log" when that file
// exists at start.
#include <cstdio>
#include <deque>
#include <mutex>

#include <unistd.h>

#include "gui/gui_host.h"
#include "gui/gui_internal.h"

namespace
{

// Once this many entries are held, each new one pushes out the oldest, so a long drawing run keeps
// just its latest 4096.
constexpr size_t kTraceMax = 4096;

std::mutex g_lock;
std::deque<GUI_TRACE_ENTRY> g_entries;
FILE *g_log = nullptr;

// Text bytes as printable ASCII: the log is read by people and scripts.
std::string escaped(const std::string &s)
{
    std::string out;
    for (unsigned char c : s) {
        // The backslash and the quote are escaped too, so the quoted field in a log line ends at
        // the first bare quote. A quote becomes \x22 and the byte 0xE4 becomes \xE4: four
        // characters and the terminator, which fill b exactly.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            out += char(c);
        } else {
            char b[5];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

void add(GUI_TRACE_ENTRY &&e)
{
    // One lock covers the file and the list, so both hold the calls in the same order.
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_log) {
        if (e.kind == GUI_TRACE_TEXT)
            std::fprintf(g_log, "text \"%s\" rc=%d,%d,%d,%d fmt=0x%03X color=%06X font=%s\n",
                         escaped(e.bytes).c_str(), e.rc.left, e.rc.top, e.rc.right, e.rc.bottom, e.format,
                         e.color & 0xFFFFFFu, e.font.c_str());
        else
            std::fprintf(g_log, "copy rc=%d,%d,%d,%d\n", e.rc.left, e.rc.top, e.rc.right, e.rc.bottom);
        // Flushed line by line, so what was drawn is in the file even if the program then dies.
        std::fflush(g_log);
    }
    if (g_entries.size() >= kTraceMax)
        g_entries.pop_front();
    g_entries.push_back(std::move(e));
}

} // namespace

namespace gui_detail
{

void trace_text(const char *text, int n, const GUI_RECT &rc, unsigned format, gui_pixel color, GUI_FONT font)
{
    // Takes exactly n bytes, so text needs no terminator, but n must not be negative: the cast
    // would turn it into a huge length.
    add(GUI_TRACE_ENTRY{GUI_TRACE_TEXT, std::string(text, size_t(n)), rc, format, color, font_name(font)});
}

void trace_copy(const GUI_RECT &rc)
{
    add(GUI_TRACE_ENTRY{GUI_TRACE_COPY, {}, rc, 0, 0, {}});
}

void trace_open_log()
{
#ifndef VOIP_PLATFORM_DEVICE
    std::string path = map_path("/host/draw.log");
    std::lock_guard<std::mutex> lk(g_lock);
    if (!g_log && access(path.c_str(), F_OK) == 0)
        g_log = std::fopen(path.c_str(), "a");
#endif
}

void trace_close_log()
{
    std::lock_guard<std::mutex> lk(g_lock);
    if (g_log)
        std::fclose(g_log);
    // With the pointer cleared, later entries go to memory alone and trace_open_log can open the
    // file again.
    g_log = nullptr;
}

} // namespace gui_detail

std::vector<GUI_TRACE_ENTRY> gui_trace_entries()
{
    // The caller gets a copy and can walk it while other threads go on drawing.
    std::lock_guard<std::mutex> lk(g_lock);
    return std::vector<GUI_TRACE_ENTRY>(g_entries.begin(), g_entries.end());
}

void gui_trace_clear()
{
    std::lock_guard<std::mutex> lk(g_lock);
    g_entries.clear();
}
