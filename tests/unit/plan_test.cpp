// SPDX-License-Identifier: MIT
#include "mtd/mtd.h"

#include <gtest/gtest.h>

namespace {

// Dots the copy phase prints: one per chunk the rule picks, one for a tail.
int copy_dots(int32_t len, uint32_t erasesize)
{
	struct chunk_plan plan = plan_chunks(len);
	int dots = plan.tail > 0;

	for (int32_t i = 0; i < plan.chunks; i++)
		dots += copy_dot_before(i, erasesize);
	return dots;
}

TEST(Plan, ChunksAndTail)
{
	const struct { int32_t len, chunks, tail; } cases[] = {
		{ 0, 0, 0 }, { 1, 0, 1 }, { 1023, 0, 1023 }, { 1024, 1, 0 },
		{ 1025, 1, 1 }, { 3 * 1024 * 1024 + 100, 3072, 100 },
		{ INT32_MAX, 2097151, 1023 },
	};
	for (auto c : cases) {
		struct chunk_plan plan = plan_chunks(c.len);
		EXPECT_EQ(plan.chunks, c.chunks) << c.len;
		EXPECT_EQ(plan.tail, c.tail) << c.len;
	}
}

TEST(Plan, CopyDotsOnePerEraseBlockBegun)
{
	const struct { int32_t len; uint32_t erasesize; int dots; } cases[] = {
		{ 100, 128 * 1024, 1 },			// tail only
		{ 1024, 128 * 1024, 1 },		// chunk 0 only, no tail
		{ 4096, 128 * 1024, 1 },
		{ 3 * 1024 * 1024 + 100, 128 * 1024, 25 },	// 24 blocks begun + tail
		{ 16 * 1024 * 1024, 256 * 1024, 64 },
		{ 256 * 1024 + 1024, 256 * 1024, 2 },
		{ 5 * 1024, 512, 5 },			// blocks smaller than a chunk
		{ 6 * 1024, 3 * 1024, 2 },
	};
	for (auto c : cases)
		EXPECT_EQ(copy_dots(c.len, c.erasesize), c.dots) << c.len << " / " << c.erasesize;
}

TEST(Plan, ZeroEraseSizePrintsNoChunkDot)
{
	EXPECT_FALSE(copy_dot_before(0, 0));
}

} // namespace
