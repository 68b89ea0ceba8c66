// The program's log as a test reads it. While a LogCapture lives, each text
// zv_printf hands to the screen's log page is kept, one entry per call. The
// program's threads log too, so every read and write takes the capture's
// lock. There is one log page, so one capture at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class LogCapture
{
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // A text logged exactly so is not kept (a note some harness logs on every step).
    static void Drop(std::string text);
    // Every text kept, in order, as one string.
    static std::string Text();
    // Each text as it was logged.
    static std::vector<std::string> Lines();
    // Text(), and the capture emptied.
    static std::string Take();
    static void Clear();
    // The part anywhere in Text().
    static bool Has(std::string_view part);
    // The part within one logged text.
    static bool InOneLine(std::string_view part);
    // How often the part is in Text(), overlaps counted.
    static std::size_t Count(std::string_view part);
};
