// SPDX-License-Identifier: MIT
// A summary of a run of bytes, to tell whether the bytes an install wrote
// and read back are the ones the image held before anything was erased.
// It detects changes (a rewritten image, a flash that kept old bytes); it
// is no defence against someone who chooses the bytes to collide, who
// could as well have written the image they wanted.
#pragma once

#include <cstddef>
#include <cstdint>

// Four 32-bit lanes take one word each in turn, so that a 32-bit core
// needs a load, an exclusive or with rotation and a multiply per word.
struct digest {
	uint32_t lane[4];
	unsigned char pending[16];	// the bytes short of a whole block
	uint32_t npending;
	uint64_t len;
};

void digest_init(struct digest *d);
void digest_update(struct digest *d, const unsigned char *p, size_t n);
uint64_t digest_final(const struct digest *d);

// The summary of n bytes in one call.
uint64_t digest_of(const unsigned char *p, size_t n);
