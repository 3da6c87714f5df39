// SPDX-License-Identifier: MIT
#include "sha256.h"

#include <new>

// OpenSSL 3 calls the low-level interface deprecated in favour of EVP,
// which would bring its whole provider machinery into a static binary
// (about 2 MB); these calls pull in the SHA-256 objects alone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

static_assert(sizeof(SHA256_CTX) <= sizeof(sha256::opaque));
static_assert(alignof(SHA256_CTX) <= alignof(struct sha256));
static_assert(SHA256_DIGEST_LENGTH == SHA256_BYTES);

static SHA256_CTX *ctx(struct sha256 *s)
{
	return std::launder(reinterpret_cast<SHA256_CTX *>(s->opaque));
}

// SHA256_Init, _Update and _Final can't fail: their status is always 1.
void sha256_init(struct sha256 *s)
{
	SHA256_Init(new (s->opaque) SHA256_CTX);
}

void sha256_update(struct sha256 *s, const unsigned char *p, size_t n)
{
	SHA256_Update(ctx(s), p, n);
}

void sha256_final(struct sha256 *s, unsigned char out[SHA256_BYTES])
{
	SHA256_Final(out, ctx(s));
}
