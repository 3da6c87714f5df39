// SPDX-License-Identifier: MIT
// A summary of a run of bytes, to tell whether the bytes an install wrote
// and read back are the ones the image held before anything was erased:
// XXH3-64, the 64-bit hash of xxHash (Debian's libxxhash-dev). It is no
// cryptographic hash: it detects accidental changes (a rewritten image, a
// flash that kept old bytes, any pattern of flipped bits) but not two
// runs of bytes chosen to collide, which only someone who could as well
// have written the image they wanted could make.
#pragma once

#include <cstddef>
#include <cstdint>

// The summary of n bytes.
uint64_t digest_of(const unsigned char *p, size_t n);
