// The POST hook's uploads and commands.
#pragma once

#include "webs/webs_upload.h"

// 1 when the firmware upload that just ended holds the download buffer.
extern int WebUploadHeld;

// 1, or -1 for a refused file.
int ZVwebsPostUploadConfig(ZVUploadStruct *up, const char *body, const char *bline, int len);
// The upload's file name (at most 47 characters) into name: 0 or -1.
int ZvGetPhotoFileName(const char *part, char *name);
// kind 0 phone book, 1 contact photo, 2 VPN package, 3 screen photo.
void ZvSaveContactFile(const char *data, const char *name, int len, int kind);
// The CSV text converted for the contacts preview (CsvBufPtr, CsvBufLen).
void ZvModifyContactFile(const char *data, int len);
// Raises every character up to 96 by 32.
void ConvertSuffixChar(char *text);
void TransExternToLower(char *name);
// The command list "name:data;..." of "/zv_web/contact_post".
void ProcessWebPostQuery(const char *body);
