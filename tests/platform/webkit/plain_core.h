// Plain web core for the kit's tests and benchmark.
#pragma once

#include "webkit/webs.h"

// Fills the kit's table with the plain versions and ignores SIGPIPE.
void plainCoreRegister(void);
// One turn of the server loop.
void plainCoreLoopOnce(int timeoutMs);
// The plain login check (lets every request through) and default handler
// (serves the file the path names), for the handler table.
int plainSecurityHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path,
                         char *query);
int plainDefaultHandler(webs_t wp, char *urlPrefix, char *webDir, int arg, char *url, char *path,
                        char *query);
// The plain page head for forms that build their page.
void plainHeader(webs_t wp);
// Folder for CGI standard input and output files.
void plainCoreSetTmpDir(const char *dir);
