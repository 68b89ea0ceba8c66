// Debug output and remote syslog: every log line of the program goes through
// zv_printf; selected events also through zv_syslog.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// printf-style output to standard output (and the screen's log page).
int zv_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes to standard output and never raises SIGPIPE: once the reader of a
// pipe is gone, every later write is dropped. Safe in a signal handler.
void zv_stdout_write(const char *text, size_t len);
// 1 once standard output was found broken.
int zv_stdout_broken(void);
// Sends the text to the remote log server when remote logging is on and the
// configured level admits the priority (0..7); returns 0.
int zv_syslog(int pri, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// The screen's log page (ModifyLCDLog of the screen side), set by the screen
// when it starts. It is called from every thread with at most 255
// characters, so it must guard its own buffer. Null: standard output only.
void zv_set_lcd_log_hook(void (*modify_lcd_log)(const char *text));
// 1 when a screen copy is set (for the start log's report of empty slots).
int zv_lcd_log_hook_set(void);

#ifdef __cplusplus
}
#endif
