// Writers of the configuration file and its factory copy.
#pragma once

// Writes `length` bytes as "/tmp/cfg.bin" (temporary file, fsync, rename,
// mode 0600: it holds passwords). 0, or -1 when the file was not written.
int WriteCfg2Flash(const char *buffer, unsigned length);
// Copies "/zvcfg/factory_cfg.bin" over "/tmp/cfg.bin"; 0, or -1 when there
// is no factory file or the copy is incomplete.
int CopyFactoryCfg2CfgFile();
// Stores a factory configuration; 0 or -1.
int SaveFactoryCfgFile(const char *buffer, unsigned length);
