// Loopback helpers for tests and benchmarks.
#pragma once

#include <sys/socket.h>

#include <cstdint>

// A port on 127.0.0.1 free for the socket type at the time of the call
// (the kernel's choice for a bind to port 0); 0 when none could be had.
uint16_t FreeLoopbackPort(int type = SOCK_DGRAM);
