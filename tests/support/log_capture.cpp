/*
 * Gathers logged texts into one list shared by the whole program and guarded by one mutex. The
 * constructor empties the list and then hooks it to the log; the destructor only unhooks it, so
 * the texts stay readable until the next capture starts or a call empties them.
 */
#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

#include "RTOS/midware/log/zv_log.h"

namespace
{

std::mutex g_lock;
std::vector<std::string> g_lines;
std::string g_drop;

void Keep(const char *text)
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_drop.empty() || g_drop != text)
        g_lines.emplace_back(text);
}

// The caller holds g_lock; taking it here again would deadlock, as std::mutex is not recursive.
std::string Joined()
{
    std::string all;
    for (const std::string &l : g_lines)
        all += l;
    return all;
}

} // namespace

LogCapture::LogCapture()
{
    {
        std::lock_guard<std::mutex> g(g_lock);
        g_lines.clear();
        g_drop.clear();
    }
    zv_set_lcd_log_hook(Keep);
}

LogCapture::~LogCapture()
{
    zv_set_lcd_log_hook(nullptr);
}

void LogCapture::Drop(std::string text)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_drop = std::move(text);
}

std::string LogCapture::Text()
{
    std::lock_guard<std::mutex> g(g_lock);
    return Joined();
}

std::vector<std::string> LogCapture::Lines()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_lines;
}

std::string LogCapture::Take()
{
    std::lock_guard<std::mutex> g(g_lock);
    std::string all = Joined();
    g_lines.clear();
    return all;
}

void LogCapture::Clear()
{
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.clear();
}

// Searches across the joins between texts: "ab" then "cd" has "bc" here, but not in InOneLine().
bool LogCapture::Has(std::string_view part)
{
    return Text().find(part) != std::string::npos;
}

bool LogCapture::InOneLine(std::string_view part)
{
    std::lock_guard<std::mutex> g(g_lock);
    return std::any_of(g_lines.begin(), g_lines.end(),
                       [&](const std::string &l) { return l.find(part) != std::string::npos; });
}

std::size_t LogCapture::Count(std::string_view part)
{
    const std::string all = Text();
    std::size_t n = 0;
    // Steps on by one, not by the part's length, so "aa" is counted twice in "aaa".
    for (std::size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1))
        ++n;
    return n;
}
