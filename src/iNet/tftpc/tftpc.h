// TFTP client (RFC 1350, octet mode): one file from a server into a RAM
// buffer, its first block judged against the stored head; the font file
// streamed into flash as it arrives. One transfer at a time.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

#include "RTOS/midware/img_buf.h"

extern int datasize;          // a full DATA block's data size: 512 (no option is asked for)
extern std::uint16_t ackfreq; // every block is acknowledged
extern int debug;
extern const char err_msg[7][40];
// The waits for a datagram, in ms: before and after the first ACK (tests
// shorten them).
extern int TftpcWaitMs[2];

// The number of bytes stored (a file of any length, 0 up), -1 on failure, a
// file that changes nothing or one that took longer than its download bound,
// -2 when the server has no such file, -3 when three waits saw nothing. Only
// a short block with the expected number ends a file.
// `cap` bounds what is stored in `img_src`.
int boot_tftp_url(const char *addr, std::uint16_t port, char *img_src, const char *bootfile,
                  std::size_t cap = IMAGE_BUFFER_SIZE);
int tftp_get_file(const char *addr, std::uint16_t port, char *img_src, const char *bootfile,
                  std::size_t cap = IMAGE_BUFFER_SIZE);
int tftp_main(const char *addr, std::uint16_t port, char *img_src, const char *bootfile,
              std::size_t cap = IMAGE_BUFFER_SIZE, int opcode = 1);
int tget(const char *pFilename, sockaddr_in server, const char *pMode, int sock, char *img_src,
         std::size_t cap = IMAGE_BUFFER_SIZE);
// The local file named by the request sent to the server (no caller).
int tsend(const char *pFilename, sockaddr_in server, const char *pMode, int sock);

// The font: the total bytes received (written to "/zvfs/unifont.ttf"), -1 or -2.
int Unifont_tftp_url(const char *addr, std::uint16_t port, char *img_src, const char *bootfile);
int tftp_get_Unifontfile(const char *addr, std::uint16_t port, char *img_src, const char *bootfile);
int Unifont_tftp_main(const char *addr, std::uint16_t port, char *img_src, const char *bootfile);
int Unifont_tget(const char *pFilename, sockaddr_in server, const char *pMode, int sock, char *img_src);

int req_packet(int opcode, const char *filename, const char *mode, char *buf, std::size_t size = 8192);
int err_packet(int err_code, const char *err_msg, char *buf, std::size_t size = 512);
void ip_port(sockaddr_in host);

// One datagram of a receive transfer, for the fuzz target: the transfer's
// state and what the step did.
struct TftpRecvState {
    char *img;
    std::size_t cap;
    std::size_t off_set = 0;
    int revc2memCount = 0; // blocks stored
    int rcount = 0;        // the last block stored
    int n = 0;             // its datagram's length
    bool done = false;     // the last block stored was short: the file is whole
};
// -4: no block to take (another number: ignored); 0 the expected block
// stored; 1 stored and short, the file is whole; 2 the block before again
// (*ackBlock to acknowledge again, nothing stored); -1, -2 the transfer's end
// (*sendIllegal: answer with the illegal-operation error).
int TftpRecvStep(TftpRecvState &st, const std::uint8_t *dgram, int len, int *ackBlock, int *sendIllegal);
