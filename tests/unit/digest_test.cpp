// SPDX-License-Identifier: MIT
#include "mtd/digest.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<unsigned char> bytes(size_t n)
{
	std::vector<unsigned char> v(n);
	for (size_t i = 0; i < n; i++)
		v[i] = (unsigned char)(i * 131 + i / 256);
	return v;
}

// The summary is xxHash's XXH3-64 with seed 0: its value for no bytes,
// as xxHash's own sanity check gives it.
TEST(Digest, IsXxh3)
{
	EXPECT_EQ(digest_of(nullptr, 0), 0x2D06800538D394C2ull);
}

TEST(Digest, EveryChangedByteChangesIt)
{
	auto v = bytes(1025);
	uint64_t before = digest_of(v.data(), v.size());

	for (size_t i = 0; i < v.size(); i++) {
		for (unsigned bit = 0; bit < 8; bit++) {
			v[i] ^= (unsigned char)(1u << bit);
			EXPECT_NE(digest_of(v.data(), v.size()), before) << i << " bit " << bit;
			v[i] ^= (unsigned char)(1u << bit);
		}
	}
}

// Erased flash reads 0xFF and zero padding is 0: lengths must count, and
// so must the order of the words.
TEST(Digest, LengthAndOrderCount)
{
	std::vector<unsigned char> zeros(64, 0), ff(64, 0xff);

	EXPECT_NE(digest_of(zeros.data(), 16), digest_of(zeros.data(), 17));
	EXPECT_NE(digest_of(zeros.data(), 0), digest_of(zeros.data(), 1));
	EXPECT_NE(digest_of(ff.data(), 64), digest_of(zeros.data(), 64));
	auto v = bytes(64);
	uint64_t before = digest_of(v.data(), v.size());
	std::swap_ranges(v.begin(), v.begin() + 16, v.begin() + 16);
	EXPECT_NE(digest_of(v.data(), v.size()), before);
	std::swap_ranges(v.begin(), v.begin() + 16, v.begin() + 16);
	std::swap_ranges(v.begin(), v.begin() + 4, v.begin() + 4);
	EXPECT_NE(digest_of(v.data(), v.size()), before);
}

// Two changed words in the same lane: the rotation keeps a flipped top
// bit from cancelling against a second one.
TEST(Digest, TwoTopBitsDoNotCancel)
{
	auto v = bytes(256);
	uint64_t before = digest_of(v.data(), v.size());

	for (size_t second = 16; second < v.size(); second += 16) {
		v[3] ^= 0x80;
		v[second + 3] ^= 0x80;
		EXPECT_NE(digest_of(v.data(), v.size()), before) << second;
		v[3] ^= 0x80;
		v[second + 3] ^= 0x80;
	}
}

// A sum of four 32-bit lanes that rotates a lane by 13 before each word
// maps a difference of 2^31 in one word to 2^12 in the next: bit 31 of a
// word and bit 12 of the word 16 bytes on cancel, whatever the data. Every
// such pair in a 64 KiB piece, at every lane, must change the summary.
TEST(Digest, RotatedBitPairsChangeIt)
{
	auto v = bytes(65536);
	uint64_t before = digest_of(v.data(), v.size());

	for (size_t at = 0; at + 16 + 4 <= v.size(); at += 4) {
		v[at + 3] ^= 0x80;		// bit 31 of the word at at
		v[at + 16 + 1] ^= 0x10;		// bit 12 of the word 16 bytes on
		ASSERT_NE(digest_of(v.data(), v.size()), before) << at;
		v[at + 3] ^= 0x80;
		v[at + 16 + 1] ^= 0x10;
	}
}

} // namespace
