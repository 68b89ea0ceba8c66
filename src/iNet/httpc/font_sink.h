// The font download's sink: the HTTP, HTTPS, TFTP and FTP clients hand it
// what they receive of the font; it gathers a part in the client's buffer
// and appends each part to "/zvfs/unifont.ttf" (created or emptied at the
// first bytes).
#pragma once

struct FontSink {
    const char *tag = ""; // the client's log prefix: "HTTPC", "HTTPS", "TFTPC", "FTP"
    char *buf = nullptr;  // the part being gathered
    int part = 0;         // bytes gathered before each write
    long limit = 0;       // the font's length: its last part is written and the rest refused; 0: unknown
    const char *last_fail = "Fail"; // the word for a failed last part in "Write unifont.ttf ...!!!"
    int held = 0;                   // bytes waiting in buf
    long total = 0;                 // bytes taken
    int fd = -1;                    // the font file, -1 before the first bytes
};

// Where the next bytes go (buf + held) and how many fit before the part or
// the font is full.
char *FontSinkRoom(const FontSink *s, int *room);
// The client wrote n bytes at FontSinkRoom: 1 when they ended the font (its
// last part written), 0 to go on, -1 when the file could not be created or
// written (logged).
int FontSinkTook(FontSink *s, int n);
// Copies len bytes in, part by part: as FontSinkTook; bytes after the font's
// end are not taken.
int FontSinkPut(FontSink *s, const char *data, int len);
// The stream ended before any limit: the held rest is written (the file is
// created when no bytes came). 0 or -1.
int FontSinkEnd(FontSink *s);
// Closes the file (kept as written so far).
void FontSinkClose(FontSink *s);
