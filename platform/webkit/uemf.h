// Web server kit: the support layer beneath the request engine. Growable
// buffers, handle lists, symbol tables, the block allocator, the scheduler,
// error and trace output, and the socket layer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <ctime>

typedef char char_t;

#define E_L __FILE__, __LINE__
#define E_LOG 0x1
#define E_ASSERT 0x2
#define E_USER 0x3

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

// Kit limits (documented for the web core and the tests).
#define WEBS_MAX_LINE 4096 // request line and each header line
#define WEBS_MAX_HEADERS 64
#define WEBS_MAX_CONNECTIONS 64
#define WEBS_MAX_PER_CLIENT (WEBS_MAX_CONNECTIONS / 4) // requests of one client address
#define WEBS_MAX_PIECE 256                             // one read of a body of known length

// ---- growable byte queue (header ring, socket buffers) -------------------
struct ringq_t {
    unsigned char *buf;
    unsigned char *servp; // next byte to read
    unsigned char *endp;  // next free byte
    unsigned char *endbuf;
    int buflen;
    int maxsize; // 0: no limit
};

int ringqOpen(ringq_t *rq, int initSize, int maxsize);
void ringqClose(ringq_t *rq);
int ringqLen(const ringq_t *rq);
int ringqPutBlk(ringq_t *rq, const void *buf, int len);
int ringqPutStr(ringq_t *rq, const char *str);
int ringqPutc(ringq_t *rq, char c);
int ringqGetBlk(ringq_t *rq, void *buf, int len);
void ringqGetBlkAdj(ringq_t *rq, int len);
void ringqFlush(ringq_t *rq);
// Adds a terminating NUL behind the data (not counted) and returns the text.
char *ringqText(ringq_t *rq);

// ---- handle lists: an array of pointers with its length kept in front ----
// (*map)[H_LEN - H_OFFSET] holds the allocated length, H_USED the highest
// used handle plus one. The list is null until its first entry.
#define H_LEN 0
#define H_USED 1
#define H_OFFSET 2
#define H_INCR 16

int hAlloc(void ***map);
int hAllocEntry(void ***map, int *max, int size);
// Frees one entry; defined by the web core.
int hFree(void ***map, int handle);

// ---- block allocator: thin wrappers over the system allocator with counts
#define B_USE_MALLOC 0x1
#define B_L __FILE__, __LINE__

struct bStats_t {
    long allocs; // calls that returned memory
    long frees;
    long inUse; // blocks currently held
    long bytesInUse;
    long peakBytes;
    long failures;
};

int bopen(void *buf, int bufsize, int flags);
void bclose(void);
void *balloc(const char *file, int line, size_t size);
void bfreeSafe(const char *file, int line, void *ptr);
void *brealloc(const char *file, int line, void *ptr, size_t size);
char *bstrdup(const char *file, int line, const char *s);
#define bfree(B_ARGS, p) bfreeSafe(B_ARGS, p)
void bstatsGet(bStats_t *out);
// Writes the statistics through writefn, one line each.
void bstats(int handle, void (*writefn)(int handle, const char *fmt, ...));
// Test seam: the allocation number n (counted from 1 after the call) fails.
void bFailAfter(long n);

// ---- symbol tables --------------------------------------------------------
enum vtype_t { VT_UNDEFINED = 0, VT_STRING = 1, VT_INTEGER = 2 };
// In a namespace of its own: the SNMP agent has another value_t.
namespace webkit
{
struct value_t {
    int type;
    union {
        char *string;
        long integer;
    } value;
};
} // namespace webkit
webkit::value_t valueString(const char *s, int flags);
webkit::value_t valueInteger(long v);
void valueFree(webkit::value_t *v);
#define VALUE_ALLOCATE 0x1

struct sym_t {
    sym_t *forw;
    webkit::value_t name;
    webkit::value_t content;
    int arg;
};
typedef int sym_fd_t;

sym_fd_t symOpen(int hash_size);
// Defined by the web core: checks the table id, then symFreeTable.
void symClose(sym_fd_t sd);
// Frees one table and its entries (what symClose does once the id is good).
void symFreeTable(sym_fd_t sd);
int symTableCount(void);
sym_t *symLookup(sym_fd_t sd, const char *name);
sym_t *symEnter(sym_fd_t sd, const char *name, webkit::value_t v, int arg);
int symDelete(sym_fd_t sd, const char *name);
sym_t *symFirst(sym_fd_t sd);
sym_t *symNext(sym_fd_t sd);
void symSubOpen(void);
void symSubClose(void);

// ---- scheduler ------------------------------------------------------------
typedef void(emfSchedProc)(void *data, int id);
// Runs proc after delay milliseconds; returns the event id or -1.
int emfSchedCallback(int delay, emfSchedProc *proc, void *arg);
void emfReschedCallback(int id, int delay);
void emfUnschedCallback(int id);
void emfSchedProcess(void);
// Milliseconds until the next due event, -1 when none.
int emfSchedNext(void);

// ---- error and trace output -------------------------------------------------
void error(const char *file, int line, int etype, const char *fmt, ...) __attribute__((format(printf, 4, 5)));
void trace(int lev, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
typedef void (*emfErrorHandler_t)(int etype, const char *msg);
typedef void (*emfTraceHandler_t)(int level, const char *msg);
emfErrorHandler_t errorSetHandler(emfErrorHandler_t h);
emfTraceHandler_t traceSetHandler(emfTraceHandler_t h);

// ---- text helpers -----------------------------------------------------------
// Formats into a new block (freed with bfree); returns its length or -1.
int fmtAlloc(char **s, int n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int fmtValloc(char **s, int n, const char *fmt, va_list arg) __attribute__((format(printf, 3, 0)));
// Copies src into a fixed field of size bytes, always terminated; returns the
// copied length.
int wkCopy(char *dst, size_t size, const char *src);

// ---- device paths -----------------------------------------------------------
// A device path on this platform (the device-root mapping) in out; the
// empty text when it does not fit.
const char *wkPath(const char *devicePath, char *out, int outSize);

// ---- socket layer -------------------------------------------------------------
#define SOCKET_EOF 0x1
#define SOCKET_CONNECTING 0x2
#define SOCKET_DATAGRAM 0x20
#define SOCKET_ASYNC 0x40
#define SOCKET_BLOCK 0x80
#define SOCKET_LISTENING 0x100
#define SOCKET_CLOSING 0x200   // closes once the output is sent
#define SOCKET_CONNRESET 0x400 // the peer reset the connection
#define SOCKET_TLS 0x800       // listener (and its connections) speak TLS
#define SOCKET_LINGER 0x1000   // answer sent: takes in what the client still sends, then closes

#define SOCKET_READABLE 0x2
#define SOCKET_WRITABLE 0x4
#define SOCKET_EXCEPTION 0x8

#define SOCKET_BUFSIZ 1024
#define SOCKET_OUT_MAX (1024 * 1024)

typedef void (*socketHandler_t)(int sid, int mask, void *data);
typedef int (*socketAccept_t)(int sid, char *ipaddr, int port, int listenSid);

struct socket_t {
    ringq_t inBuf;   // buffered input (plain text for TLS connections)
    ringq_t outBuf;  // output not yet taken by the system
    ringq_t lineBuf; // a line being assembled
    socketAccept_t accept;
    socketHandler_t handler;
    void *handler_data;
    int handlerMask; // events the handler wants
    int sid;
    int port; // listening port, or the peer's port
    int flags;
    int sock;           // descriptor
    int interestEvents; // events the socket waits for
    int currentEvents;  // events found by the last select
    int saveMask;       // SOCKET_READABLE: input may wait in the system
    int error;
    unsigned gen;            // tells reused slots apart
    long long closeDeadline; // monotonic ms for a closing socket
    long lingerLeft;         // bytes a lingering socket still takes in
    int closeEvent;          // scheduler event of its deadline (refusal wait, close), -1 none
};

extern socket_t **socketList;
extern int socketMax;
extern int socketHighestFd;

int socketOpen(void);
void socketClose(void);
// host null: a listener on 127.0.0.1 (host profile) or any address (device).
int socketOpenConnection(const char *host, int port, socketAccept_t accept, int flags);
void socketCloseConnection(int sid);
// Sends what is buffered, ends the sending side and takes in what the client
// still sends, then closes (each step bounded in time, the last in bytes).
void socketCloseWhenSent(int sid);
void socketCreateHandler(int sid, int mask, socketHandler_t handler, void *data);
void socketDeleteHandler(int sid);
void socketRegisterInterest(socket_t *sp, int handlerMask);
socket_t *socketPtr(int sid);
int socketGetPort(int sid);
// Buffers without blocking (sent from the loop, or at once past 16 KB);
// returns the bytes taken or -1.
int socketWrite(int sid, const char *buf, int len);
int socketWriteString(int sid, const char *buf);
// Non-blocking write: the bytes taken (maybe fewer), 0 would block, -1
// fails. Pieces up to 16 KB with what is buffered wait for the end of the
// socket's event (or its next writable turn) and leave in one send.
int socketWriteNow(int sid, const char *buf, int len);
int socketFlush(int sid);
int socketOutputBuffered(int sid);
int socketRead(int sid, char *buf, int len);
// One line without its end: its length, -1 none yet, -2 longer than
// WEBS_MAX_LINE.
int socketGets(int sid, char **buf);
int socketEof(int sid);
int socketInputBuffered(int sid);
int socketProcess(int sid);
// Runs one socket's events (what socketProcess does for a ready socket).
void socketDoEvent(socket_t *sp);
int socketSetBlock(int sid, int on);
int socketOpenCount(void);

// The program's socket-layer versions (web core).
int socketGetInput(int sid, char *buf, int toRead, int *errCode);
int socketReady(int sid);
int socketSelect(int sid, int timeout);
