// The on-screen log: the last megabyte of debug output in a ring, fed from
// every thread that prints, and its pages of 500 bytes on the screen. While
// the pages are shown the log stands still, so the pages keep their text.
#include <atomic>
#include <cstring>
#include <mutex>

#include "phone/ext_board.h"
#include "phone/ext_screen.h"
#include "phone/ext_test.h"

namespace
{

struct LCDLogTag {
    int num; // bytes held
    int CurPageIndex;
    int PageNum; // index of the last page
    char CurPageBuf[LCD_LOG_PAGE + 1];
    char LCDLogBuf[LCD_LOG_SIZE];
};

LCDLogTag LCDLog;
std::size_t s_head; // ring index of the oldest byte
std::mutex s_lock;  // every thread that prints, and the screen

// Writes n bytes after the newest; a full ring loses as many of its oldest.
void put(const char *text, std::size_t n)
{
    if (n > LCD_LOG_SIZE) {
        text += n - LCD_LOG_SIZE;
        n = LCD_LOG_SIZE;
    }
    const std::size_t held = static_cast<std::size_t>(LCDLog.num);
    std::size_t at = (s_head + held) % LCD_LOG_SIZE;
    const std::size_t first = n < LCD_LOG_SIZE - at ? n : LCD_LOG_SIZE - at;
    std::memcpy(LCDLog.LCDLogBuf + at, text, first);
    std::memcpy(LCDLog.LCDLogBuf, text + first, n - first);
    if (held + n <= LCD_LOG_SIZE) {
        LCDLog.num = static_cast<int>(held + n);
        return;
    }
    s_head = (s_head + held + n - LCD_LOG_SIZE) % LCD_LOG_SIZE;
    LCDLog.num = static_cast<int>(LCD_LOG_SIZE);
}

// Copies n bytes of the log from its offset (oldest byte 0).
void get(std::size_t offset, std::size_t n, char *out)
{
    const std::size_t at = (s_head + offset) % LCD_LOG_SIZE;
    const std::size_t first = n < LCD_LOG_SIZE - at ? n : LCD_LOG_SIZE - at;
    std::memcpy(out, LCDLog.LCDLogBuf + at, first);
    std::memcpy(out + first, LCDLog.LCDLogBuf, n - first);
}

std::atomic_ref<int> show_flag()
{
    return std::atomic_ref<int>(ExtBoard.ShowLogFlag);
}

// The page's text into CurPageBuf, under the lock.
void load_page(int page)
{
    const std::size_t from = static_cast<std::size_t>(page) * LCD_LOG_PAGE;
    const std::size_t held = static_cast<std::size_t>(LCDLog.num);
    std::size_t n = from < held ? held - from : 0;
    if (n > LCD_LOG_PAGE)
        n = LCD_LOG_PAGE;
    get(from, n, LCDLog.CurPageBuf);
    LCDLog.CurPageBuf[n] = '\0';
}

// Moves to the page (under the lock) and draws it.
void show_page(int page)
{
    char text[LCD_LOG_PAGE + 1];
    {
        std::lock_guard<std::mutex> g(s_lock);
        LCDLog.CurPageIndex = page;
        load_page(page);
        std::memcpy(text, LCDLog.CurPageBuf, sizeof text);
    }
    DrawSyslog(text);
}

} // namespace

void ModifyLCDLog(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    const std::size_t n = std::strlen(text);
    std::lock_guard<std::mutex> g(s_lock);
    if (show_flag().load(std::memory_order_relaxed) == 1)
        return;
    put(text, n);
}

void ResetLcdLogBuf(std::size_t length, const char *text)
{
    if (text == nullptr)
        return;
    std::lock_guard<std::mutex> g(s_lock);
    put(text, strnlen(text, length));
}

int ShowLogFlagGet()
{
    return show_flag().load(std::memory_order_relaxed);
}

void ShowLogFlagSet(int on)
{
    // Under the lock: a line being added finishes before the log is frozen.
    std::lock_guard<std::mutex> g(s_lock);
    show_flag().store(on, std::memory_order_relaxed);
}

void PrintSyslogToScreen()
{
    if (ShowLogFlagGet() != 1)
        return;
    int last;
    {
        std::lock_guard<std::mutex> g(s_lock);
        last = (LCDLog.num - 1) / static_cast<int>(LCD_LOG_PAGE);
        LCDLog.PageNum = last;
    }
    show_page(last);
}

void SyslogPageUp()
{
    if (ShowLogFlagGet() == 1 && LCDLog.CurPageIndex > 0)
        show_page(LCDLog.CurPageIndex - 1);
}

void SyslogPageDown()
{
    if (ShowLogFlagGet() == 1 && LCDLog.CurPageIndex < LCDLog.PageNum)
        show_page(LCDLog.CurPageIndex + 1);
}

void DrawSyslog(const char *text)
{
    if (back_hdc == GUI_HDC_INVALID || text == nullptr)
        return;
    static constexpr GUI_RECT kBox{5, 5, 530, 950};
    gui_set_bk_mode(back_hdc, GUI_BM_TRANSPARENT);
    gui_set_brush_color(back_hdc, gui_rgb_to_pixel(back_hdc, 0, 0, 200));
    gui_fill_box(back_hdc, kBox.left, kBox.top, kBox.right - kBox.left, kBox.bottom - kBox.top);
    gui_select_font(back_hdc, ExtBoard.NameFont);
    gui_set_text_color(back_hdc, gui_rgb_to_pixel(back_hdc, 230, 230, 230));
    GUI_RECT rc = kBox;
    if (text[0] != '\0')
        DrawText(back_hdc, text, -1, &rc, 0x004);
    ShowBack(&kBox);
}

std::size_t LcdLogCopy(char *out, std::size_t size)
{
    std::lock_guard<std::mutex> g(s_lock);
    std::size_t n = static_cast<std::size_t>(LCDLog.num);
    if (out != nullptr && size > 0) {
        const std::size_t k = n < size - 1 ? n : size - 1;
        get(n - k, k, out);
        out[k] = '\0';
    }
    return n;
}

int LcdLogPage(int *cur, int *last)
{
    std::lock_guard<std::mutex> g(s_lock);
    if (cur != nullptr)
        *cur = LCDLog.CurPageIndex;
    if (last != nullptr)
        *last = LCDLog.PageNum;
    return LCDLog.num;
}

void LcdLogResetForTest()
{
    std::lock_guard<std::mutex> g(s_lock);
    LCDLog.num = LCDLog.CurPageIndex = LCDLog.PageNum = 0;
    LCDLog.CurPageBuf[0] = '\0';
    s_head = 0;
    show_flag().store(0, std::memory_order_relaxed);
}
