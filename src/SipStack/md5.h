// MD5 message digest (RFC 1321): SIP digest authentication and image checks.
#pragma once

#include <cstdint>

typedef struct {
    uint32_t state[4];
    uint32_t count[2];
    unsigned char buffer[64];
} MD5_CTX;

void MD5Init(MD5_CTX *ctx);
void MD5Update(MD5_CTX *ctx, const unsigned char *input, uint32_t len);
void MD5Final(unsigned char digest[16], MD5_CTX *ctx);
