// Plain web core for the kit's tests and benchmark.
#pragma once

#include "webkit/webs.h"

// Fills the kit's table with the plain versions and ignores SIGPIPE.
void plainCoreRegister(void);
// One turn of the server loop.
void plainCoreLoopOnce(int timeoutMs);
// Folder for CGI standard input and output files.
void plainCoreSetTmpDir(const char *dir);
