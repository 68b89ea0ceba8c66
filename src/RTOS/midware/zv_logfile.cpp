// Log files. Nothing in this build writes into the RAM file, but the upkeep
// still creates, checks, moves and truncates the files.
#include "RTOS/midware/zv_logfile.h"

#include "RTOS/midware/log/zv_log.h"
#include "RTOS/midware/zv_syslog.h"
#include "host/paths.h"

#include <cstdarg>
#include <cstring>
#include <mutex>

// Collects log text in a RAM file and moves it in bulk to one of two flash files. print2file
// appends and counts bytes; process_log2file, run periodically, compares those counts with the
// limits and either waits, drops the text or copies it with save_log2flash and empties the RAM
// file. log_info holds the open files, their sizes and writable flags, and the functions callable
// from outside take file_lock before touching it. init_print2file must run first, since until then
// nothing is open.
log_info_t log_info;
const char temp_log_file_1[] = "/tmp/message01";
const char temp_log_file_2[] = "/tmp/message02";
const char flash_log_file_1[] = "/tmp/message01_f";
const char flash_log_file_2[] = "/tmp/message02_f";

namespace
{

// Recursive because process_log2file holds it while calling open_log_file, save_log2flash and
// set_log_file_length, which lock it again; a plain mutex would deadlock.
std::recursive_mutex file_lock;

// Both modes also allow reading, which save_log2flash needs on the RAM file.
const char *mode_text(int mode)
{
    return mode == LOG_MODE_TRUNCATE ? "w+" : "a+";
}

// Leaves the file position at the end; a failed seek or tell counts as size 0.
long file_end(FILE *fp)
{
    if (std::fseek(fp, 0, SEEK_END) != 0)
        return 0;
    long pos = std::ftell(fp);
    return pos < 0 ? 0 : pos;
}

// Overwrites flashLogFp without closing it, so callers run close_flash first or the old FILE
// leaks.
int open_flash_log_file(int num, int mode)
{
    const char *name = num == 2 ? flash_log_file_2 : flash_log_file_1;
    FILE *fp = std::fopen(host::path(name).c_str(), mode_text(mode));
    if (fp == nullptr) {
        log_info.FFileWritable = 0;
        return -1;
    }
    log_info.flashLogFp = fp;
    log_info.FFileWritable = 1;
    log_info.curFlashFileSize = static_cast<uint32_t>(file_end(fp));
    log_info.curFlashNum = static_cast<char>(num);
    zv_printf("SYSLOG: use flash----------------------------------------index %d\n", num);
    return 0;
}

int open_temp_log_file(int num, int mode)
{
    const char *name = num == 2 ? temp_log_file_2 : temp_log_file_1;
    FILE *fp = std::fopen(host::path(name).c_str(), mode_text(mode));
    if (fp == nullptr) {
        log_info.TFileWritable = 0;
        return -1;
    }
    log_info.tempLogFp = fp;
    log_info.TFileWritable = 1;
    // Right for a truncated file. After an append open, set_log_file_length(LOG_KIND_RAM) gives
    // the real size.
    log_info.curTempFileSize = 0;
    log_info.curTempNum = static_cast<char>(num);
    zv_printf("SYSLOG: use ram temp--------------------------------------------index %d, mode %s\n", num,
              mode_text(mode));
    return 0;
}

void close_flash(void)
{
    if (log_info.flashLogFp != nullptr)
        std::fclose(log_info.flashLogFp);
    log_info.flashLogFp = nullptr;
    log_info.FFileWritable = 0;
}

void close_temp(void)
{
    if (log_info.tempLogFp != nullptr)
        std::fclose(log_info.tempLogFp);
    log_info.tempLogFp = nullptr;
    log_info.TFileWritable = 0;
}

// Only forgets the pointers, so both files must be closed before this.
void clear_log_info(void)
{
    log_info.tempLogFp = nullptr;
    log_info.flashLogFp = nullptr;
    log_info.curTempFileSize = 0;
    log_info.curFlashFileSize = 0;
    log_info.curTempNum = 0;
    log_info.curFlashNum = 0;
    log_info.busy.store(0);
    log_info.TFileWritable = 0;
    log_info.FFileWritable = 0;
}

// Without a hook the device counts as idle; with one, only a return of exactly 1 does.
bool channels_idle(void)
{
    int (*idle)(void) = zv_syslog_get_hooks().all_chn_idle;
    return idle == nullptr || idle() == 1;
}

void empty_ram_file(void)
{
    close_temp();
    open_log_file(LOG_KIND_RAM, 1, LOG_MODE_TRUNCATE);
    log_info.curTempFileSize = 0;
}

} // namespace

int open_log_file(int kind, int num, int mode)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    if (kind == LOG_KIND_FLASH)
        return open_flash_log_file(num, mode);
    if (kind == LOG_KIND_RAM)
        return open_temp_log_file(num, mode);
    return -1;
}

void set_log_file_length(int kind)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    if (kind == LOG_KIND_FLASH && log_info.flashLogFp != nullptr)
        log_info.curFlashFileSize = static_cast<uint32_t>(file_end(log_info.flashLogFp));
    else if (kind == LOG_KIND_RAM && log_info.tempLogFp != nullptr)
        log_info.curTempFileSize = static_cast<uint32_t>(file_end(log_info.tempLogFp));
}

int init_print2file(void)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    close_flash();
    close_temp();
    clear_log_info();
    host::make_parent_dirs(flash_log_file_1);
    if (open_log_file(LOG_KIND_FLASH, 1, LOG_MODE_APPEND) != 0)
        return -1;
    // A file 1 of 0xFFFFF bytes stays in use, one of 0x100000 sends us to file 2. That one is
    // opened for append, so its old text survives the start.
    if (log_info.curFlashFileSize > ZV_LOG_FLASH_MAX) {
        close_flash();
        if (open_log_file(LOG_KIND_FLASH, 2, LOG_MODE_APPEND) != 0)
            return -1;
    }
    return open_log_file(LOG_KIND_RAM, 1, LOG_MODE_TRUNCATE);
}

int print2file(const char *fmt, ...)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    if (!log_info.TFileWritable)
        return 0;
    log_info.busy.store(1);
    va_list ap;
    va_start(ap, fmt);
    int n = std::vfprintf(log_info.tempLogFp, fmt, ap);
    va_end(ap);
    std::fflush(log_info.tempLogFp);
    log_info.busy.store(0);
    // A failed write returns a negative count, which must not reach the unsigned size.
    if (n > 0)
        log_info.curTempFileSize += static_cast<uint32_t>(n);
    return n;
}

int save_log2flash(void)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    if (!log_info.FFileWritable) {
        zv_printf("SYSLOG: Flash File is not writable...\n");
        return -1;
    }
    if (!log_info.TFileWritable)
        return -1;
    // Reading starts at the top of the RAM file and leaves it full; the caller empties it, or the
    // next save would copy the same text again.
    std::rewind(log_info.tempLogFp);
    std::fseek(log_info.flashLogFp, 0, SEEK_END);
    // Longer lines cross in pieces: 600 bytes, newline included, go as 255, 255 and 90.
    char line[256];
    while (std::fgets(line, sizeof line, log_info.tempLogFp) != nullptr)
        std::fputs(line, log_info.flashLogFp);
    std::fflush(log_info.flashLogFp);
    return 0;
}

void process_log2file(void)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    if (!channels_idle() || log_info.busy.load()) {
        // While busy, text just piles up; from 1 MiB on it is discarded to bound the RAM use.
        if (log_info.curTempFileSize < ZV_LOG_RAM_BUSY_MAX)
            return;
        zv_printf(
            "SYSLOG: Clean up the ram file instead of writing to flash Because of the device is busy ...\n");
        empty_ram_file();
        return;
    }
    if (log_info.curTempFileSize < ZV_LOG_RAM_MOVE)
        return;
    // Tested before the copy, so a flash file just under the limit still takes one whole RAM load
    // and swaps on the next move. The file swapped to is truncated, losing its older text.
    if (log_info.curFlashFileSize > ZV_LOG_FLASH_MAX) {
        int next = log_info.curFlashNum == 1 ? 2 : 1;
        close_flash();
        open_log_file(LOG_KIND_FLASH, next, LOG_MODE_TRUNCATE);
        zv_printf(next == 2 ? "SYSLOG: Flash Flie 1--------------------->2\n"
                            : "SYSLOG: Flash Flie 2--------------------->1\n");
    }
    save_log2flash();
    // save_log2flash does not update the size, and the swap test above depends on it.
    set_log_file_length(LOG_KIND_FLASH);
    empty_ram_file();
}

void zv_logfile_reset(void)
{
    std::lock_guard<std::recursive_mutex> g(file_lock);
    close_flash();
    close_temp();
    clear_log_info();
}
