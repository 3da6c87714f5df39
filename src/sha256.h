// SPDX-License-Identifier: MIT
// SHA-256 of a run of bytes, fed piece by piece: OpenSSL's libcrypto
// (its low-level SHA256_* calls, which pick the core's fastest code, NEON
// or the ARMv8 SHA-2 instructions, when the program starts). Callers see
// only this header; the state is OpenSSL's, held in a buffer of its size.
#pragma once

#include <cstddef>

enum { SHA256_BYTES = 32 };

struct sha256 {
	alignas(8) unsigned char opaque[112];
};

void sha256_init(struct sha256 *s);
void sha256_update(struct sha256 *s, const unsigned char *p, size_t n);
void sha256_final(struct sha256 *s, unsigned char out[SHA256_BYTES]);
