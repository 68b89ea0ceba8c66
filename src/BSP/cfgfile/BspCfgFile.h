// Writers of the configuration file and its factory copy.
#pragma once

#include <cstddef>

// Replaces a device file whole: a temporary file beside it is written and
// synced, passed to `check` when given, renamed over the file, and the
// folder synced, so a crash, a full disk or a refused content leaves the old
// file. 0; -1 when the file could not be written (logged with its errno);
// -2 when `check` refused the content.
int BspReplaceFile(const char *device_path, const char *buf, size_t n,
                   bool (*check)(const char *path) = nullptr);

// Creates or empties a device file (its folders made) and writes `length`
// bytes: the count written (below `length` when the writes stopped), or -1
// when it cannot be opened. `extra_flags` go to open (O_SYNC).
int WriteWhole(const char *path, const char *buf, int length, int extra_flags = 0);

// Writes `length` bytes as "/tmp/cfg.bin" (temporary file, fsync, rename,
// mode 0600: it holds passwords). 0, or -1 when the file was not written.
int WriteCfg2Flash(const char *buffer, unsigned length);
// Tests: called with the file's host path once WriteCfg2Flash has written
// it (a test changes it there to make the read-back differ); null: nothing.
void BspCfgWrittenForTest(void (*written)(const char *path));
// Copies "/zvcfg/factory_cfg.bin" over "/tmp/cfg.bin" (whole, as
// BspReplaceFile); 0, or -1 when there is no factory file, it cannot be read
// whole, is longer than 16,384 bytes or does not start with "Flag=".
int CopyFactoryCfg2CfgFile();
// Stores a factory configuration; 0 or -1.
int SaveFactoryCfgFile(const char *buffer, unsigned length);
