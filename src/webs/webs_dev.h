// The device hooks of the web core: what each URL stands for.
#pragma once

#include "webkit/webs.h"

// Download flags in the request flags, tested in this order.
#define WEBS_DL_BIN_CFG 0x100000
#define WEBS_DL_XML_CFG 0x8000000
#define WEBS_DL_LOG 0x80000
#define WEBS_DL_PHONEBOOK_XML 0x200000
#define WEBS_DL_PHONEBOOK_CSV 0x800000
#define WEBS_DL_HISTORY_CSV 0x4000000
#define WEBS_DL_HISTORY_XML 0x2000000
#define WEBS_DL_PCAP 0x1000000

// The Action URL's fields, cleared before each command.
extern char Num[42];
extern char Act[40];
extern char Key[20];
// 1 from the end of a firmware upload until the GET hook has judged it.
extern int start_web_upgrade;

// 0 when it has answered the request, 1 when the URL is not its own.
int ZVwebsCgiGetHook(webs_t wp, int fd, char **lpath, char *url);
// Renders the page the local path names (or index.htm): a descriptor of the
// rendered copy, of the page itself when it holds no template, or -1.
int ZVwebsGetHtm(int fd, char **lpath);
// The stored photo's name for a photo URL into path: 1 ".bmp" found, 0
// ".jpg", -1 the URL has no extension (path emptied).
int SetContactsPhotoName(char *path, const char *url);

int getCommand(const char *text, const char *key);
int HandleCommand(int command);
// The command's result, or -1 for a refused text.
int ProcessActionURL(const char *url);
void ProcessWebPostAction(const char *body);
