// SPDX-License-Identifier: MIT
#include "digest.h"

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

// The copy feeds 1 KiB pieces and a tail, the read-back 64 KiB ones: any
// split must give the one-call summary.
TEST(Digest, AnySplitGivesTheSameSummary)
{
	auto v = bytes(5000);
	uint64_t whole = digest_of(v.data(), v.size());
	const size_t splits[] = { 1, 3, 15, 16, 17, 1024, 4999 };

	for (size_t step : splits) {
		struct digest d;
		digest_init(&d);
		for (size_t at = 0; at < v.size(); at += step)
			digest_update(&d, v.data() + at, std::min(step, v.size() - at));
		EXPECT_EQ(digest_final(&d), whole) << step;
	}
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

} // namespace
