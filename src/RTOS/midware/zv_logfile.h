// Log files: a RAM file that collects lines and two alternating 1 MiB
// flash files it is moved into while the device is idle.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

constexpr uint32_t ZV_LOG_FLASH_MAX = 0xFFFFF;     // above this, swap flash files
constexpr uint32_t ZV_LOG_RAM_MOVE = 0x20000;      // move the RAM file from 128 KiB
constexpr uint32_t ZV_LOG_RAM_BUSY_MAX = 0x100000; // drop it at 1 MiB while busy

enum { LOG_KIND_FLASH = 0, LOG_KIND_RAM = 1 };
enum { LOG_MODE_APPEND = 0, LOG_MODE_TRUNCATE = 1 };

struct log_info_t {
    FILE *tempLogFp;
    FILE *flashLogFp;
    uint32_t curTempFileSize;
    uint32_t curFlashFileSize;
    char curTempNum;
    char curFlashNum;
    std::atomic<char> busy;
    char TFileWritable;
    char FFileWritable;
};

extern log_info_t log_info;
extern const char temp_log_file_1[];
extern const char temp_log_file_2[];
extern const char flash_log_file_1[];
extern const char flash_log_file_2[];

int init_print2file(void);
int print2file(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void process_log2file(void);
int open_log_file(int kind, int num, int mode);
int save_log2flash(void);
void set_log_file_length(int kind);
// Closes both files (tests start from here).
void zv_logfile_reset(void);
