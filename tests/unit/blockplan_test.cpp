// SPDX-License-Identifier: MIT
// The block plan of a run that skips unchanged erase blocks: extents,
// the pieces the partition is judged in, the blocks a differing piece
// condemns, each block's action and the counts.
#include "mtd/blockplan.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t KiB = 1024, MiB = 1024 * KiB;

TEST(BlockPlan, Extents)
{
	const struct {
		struct block_geometry g;
		uint64_t block, blocks, start;
		uint32_t len, component;
	} cases[] = {
		// The board's partition: 96 blocks, the component in 64.
		{ { 24 * MiB, 256 * KiB, 16 * MiB }, 0, 96, 0, 256 * KiB, 256 * KiB },
		{ { 24 * MiB, 256 * KiB, 16 * MiB }, 63, 96, 63 * 256 * KiB, 256 * KiB, 256 * KiB },
		{ { 24 * MiB, 256 * KiB, 16 * MiB }, 64, 96, 64 * 256 * KiB, 256 * KiB, 0 },
		{ { 24 * MiB, 256 * KiB, 16 * MiB }, 95, 96, 95 * 256 * KiB, 256 * KiB, 0 },
		// The component ends inside a block, one byte into it, one short.
		{ { 4 * MiB, 128 * KiB, 3 * MiB + 100 }, 24, 32, 3 * MiB, 128 * KiB, 100 },
		{ { 4 * MiB, 128 * KiB, 3 * MiB + 1 }, 24, 32, 3 * MiB, 128 * KiB, 1 },
		{ { 4 * MiB, 128 * KiB, 3 * MiB - 1 }, 23, 32, 3 * MiB - 128 * KiB, 128 * KiB, 128 * KiB - 1 },
		{ { 4 * MiB, 128 * KiB, 3 * MiB - 1 }, 24, 32, 3 * MiB, 128 * KiB, 0 },
		// A component that fills the partition; none at all.
		{ { 1 * MiB, 64 * KiB, 1 * MiB }, 15, 16, 15 * 64 * KiB, 64 * KiB, 64 * KiB },
		{ { 1 * MiB, 64 * KiB, 0 }, 0, 16, 0, 64 * KiB, 0 },
		// One block; a last block cut short by the partition's end.
		{ { 64 * KiB, 64 * KiB, 5 }, 0, 1, 0, 64 * KiB, 5 },
		{ { 10, 4, 9 }, 2, 3, 8, 2, 1 },
		// Within one block of 4 GiB: no position wraps around.
		{ { 0xfffc0000u, 256 * KiB, INT32_MAX }, 16382, 16383, 0xfff80000u, 256 * KiB, 0 },
		{ { 0xfffc0000u, 256 * KiB, INT32_MAX }, 8191, 16383, 0x7ffc0000u, 256 * KiB, 256 * KiB - 1 },
	};
	for (auto c : cases) {
		struct block_extent e = block_extent_of(&c.g, c.block);
		EXPECT_EQ(block_count(&c.g), c.blocks) << c.g.size << " " << c.block;
		EXPECT_EQ(e.start, c.start) << c.g.size << " " << c.block;
		EXPECT_EQ(e.len, c.len) << c.g.size << " " << c.block;
		EXPECT_EQ(e.component, c.component) << c.g.size << " " << c.block;
	}
}

// Every piece of a partition, as "at+len" with a "c" for the component's
// and a "f" for those that must be 0xFF.
std::string pieces_of(const struct block_geometry &g, uint32_t piece)
{
	std::string s;
	for (uint64_t at = 0; at < g.size;) {
		struct judged_piece p = judged_piece_at(&g, piece, at);
		if (p.at != at || p.len == 0)
			return s + " stuck at " + std::to_string(at);
		if (!s.empty())
			s += ' ';
		s += std::to_string(p.at);
		s += '+';
		s += std::to_string(p.len);
		s += p.component ? 'c' : 'f';
		at += p.len;
	}
	return s;
}

TEST(BlockPlan, JudgedPieces)
{
	const struct {
		struct block_geometry g;
		uint32_t piece;
		const char *pieces;
	} cases[] = {
		// The component in whole pieces, its last one short; then the
		// 0xFF pieces end at each block boundary.
		{ { 10, 4, 5 }, 3, "0+3c 3+2c 5+3f 8+2f" },
		{ { 16, 4, 5 }, 8, "0+5c 5+3f 8+4f 12+4f" },
		// A digest piece larger than a block spans blocks.
		{ { 16, 4, 12 }, 8, "0+8c 8+4c 12+4f" },
		{ { 16, 4, 16 }, 8, "0+8c 8+8c" },
		{ { 16, 4, 0 }, 8, "0+4f 4+4f 8+4f 12+4f" },
		{ { 12, 8, 3 }, 2, "0+2c 2+1c 3+2f 5+2f 7+1f 8+2f 10+2f" },
	};
	for (auto c : cases)
		EXPECT_EQ(pieces_of(c.g, c.piece), c.pieces)
			<< c.g.size << " " << c.g.erasesize << " " << c.g.len;
}

// The board's partition in 64 KiB pieces: every piece stays inside the
// component or outside it, and outside it inside one block.
TEST(BlockPlan, BoardPiecesStayInTheirBlock)
{
	const struct block_geometry g = { 24 * MiB, 256 * KiB, 16 * MiB + 100 };
	uint64_t n = 0;

	for (uint64_t at = 0; at < g.size; n++) {
		struct judged_piece p = judged_piece_at(&g, 64 * KiB, at);
		ASSERT_GT(p.len, 0u);
		EXPECT_EQ(p.component, at < (uint64_t)g.len);
		if (p.component)
			EXPECT_LE(at + p.len, (uint64_t)g.len);
		else
			EXPECT_EQ(at / g.erasesize, (at + p.len - 1) / g.erasesize);
		at += p.len;
	}
	// 256 component pieces and a 100-byte one; the block of the
	// component's end holds 4 more 0xFF pieces; 31 blocks of 4 after it.
	EXPECT_EQ(n, 257u + 4 + 31 * 4);
}

// Each block's action after the marked pieces differ ("K" keep, "E"
// erase, "W" erase and write), and the counts.
TEST(BlockPlan, ActionsAndCounts)
{
	const struct {
		struct block_geometry g;
		std::vector<std::pair<uint64_t, uint32_t>> differing;
		const char *actions;
		uint64_t kept, erased, written;
	} cases[] = {
		// The same image again: nothing differs.
		{ { 16, 4, 10 }, {}, "KKKK", 4, 0, 0 },
		// One byte of the component, the first and last of a block.
		{ { 16, 4, 10 }, { { 4, 1 } }, "KWKK", 3, 1, 1 },
		{ { 16, 4, 10 }, { { 7, 1 } }, "KWKK", 3, 1, 1 },
		// A piece across a boundary condemns both blocks.
		{ { 16, 4, 10 }, { { 3, 2 } }, "WWKK", 2, 2, 2 },
		{ { 16, 4, 10 }, { { 0, 8 } }, "WWKK", 2, 2, 2 },
		// The block of the component's end, by its component bytes or
		// by its 0xFF bytes; a 0xFF block alone is only erased.
		{ { 16, 4, 10 }, { { 8, 2 } }, "KKWK", 3, 1, 1 },
		{ { 16, 4, 10 }, { { 10, 2 } }, "KKWK", 3, 1, 1 },
		{ { 16, 4, 10 }, { { 12, 4 } }, "KKKE", 3, 1, 0 },
		// Everything differs; pieces marked twice count once.
		{ { 16, 4, 10 }, { { 0, 16 }, { 0, 4 } }, "WWWE", 0, 4, 3 },
		// The last block cut short by the partition's end.
		{ { 10, 4, 3 }, { { 9, 1 } }, "KKE", 2, 1, 0 },
		// A partition within one block of 4 GiB, its last byte.
		{ { 0xfffc0000u, 0x7ffe0000u, 0x7ffe0000 }, { { 0xfffbffffu, 1 } }, "KE", 1, 1, 0 },
	};
	for (auto c : cases) {
		std::vector<unsigned char> differs(block_count(&c.g), 0);
		for (auto d : c.differing)
			mark_differing(&c.g, differs.data(), d.first, d.second);
		std::string actions;
		for (uint64_t b = 0; b < differs.size(); b++)
			actions += "KEW"[block_action_of(&c.g, differs.data(), b)];
		struct block_counts counts = count_blocks(&c.g, differs.data());
		EXPECT_EQ(actions, c.actions) << c.actions;
		EXPECT_EQ(counts.blocks, differs.size()) << c.actions;
		EXPECT_EQ(counts.kept, c.kept) << c.actions;
		EXPECT_EQ(counts.erased, c.erased) << c.actions;
		EXPECT_EQ(counts.written, c.written) << c.actions;
	}
}

// The read-back reads the blocks erased or written and the kept blocks
// next to them, and a judged piece when it touches one of those.
TEST(BlockPlan, ReadBackBlocksAndPieces)
{
	const struct {
		const char *differs;
		const char *read;	// R: read back, -: not
	} cases[] = {
		{ "00000", "-----" },
		{ "10000", "RR---" },
		{ "00100", "-RRR-" },
		{ "00001", "---RR" },
		{ "10001", "RR-RR" },
		{ "01010", "RRRRR" },
		{ "1", "R" },
	};
	for (auto c : cases) {
		std::vector<unsigned char> differs;
		for (const char *d = c.differs; *d; d++)
			differs.push_back(*d == '1');
		struct block_geometry g = { (uint32_t)(4 * differs.size()), 4, 6 };
		std::string read;
		for (uint64_t b = 0; b < differs.size(); b++)
			read += block_read_back(&g, differs.data(), b) ? 'R' : '-';
		EXPECT_EQ(read, c.read) << c.differs;
		EXPECT_TRUE(block_read_back(&g, nullptr, differs.size() - 1)) << c.differs;
	}
	// Pieces: blocks of 4 bytes, "00100": blocks 1 to 3 are read.
	struct block_geometry g = { 20, 4, 6 };
	const unsigned char differs[] = { 0, 0, 1, 0, 0 };
	const struct { uint64_t at; uint32_t len; bool read; } pieces[] = {
		{ 0, 4, false }, { 0, 5, true }, { 3, 1, false }, { 4, 1, true },
		{ 15, 1, true }, { 16, 4, false }, { 14, 4, true },
	};
	for (auto p : pieces) {
		struct judged_piece j = { p.at, p.len, false };
		EXPECT_EQ(piece_read_back(&g, differs, &j), p.read) << p.at << " " << p.len;
	}
}

TEST(BlockPlan, FirstUnerasedByte)
{
	const struct { size_t n, cleared; int64_t first; } cases[] = {
		{ 0, 0, -1 }, { 1, 1, -1 }, { 1, 0, 0 }, { 7, 6, 6 }, { 8, 8, -1 },
		{ 9, 8, 8 }, { 64, 0, 0 }, { 64, 7, 7 }, { 64, 8, 8 }, { 64, 63, 63 },
		{ 65536, 65536, -1 }, { 65536, 40001, 40001 },
	};
	for (auto c : cases) {
		// All 0xFF but the byte at cleared (when it lies inside), which
		// loses one bit only.
		std::vector<unsigned char> p(c.n + 1, 0xff);
		p[c.cleared] = 0xfe;
		EXPECT_EQ(first_unerased(p.data(), c.n), c.first) << c.n << " " << c.cleared;
	}
}

TEST(BlockPlan, WritesFollowTheKibGrid)
{
	const struct { uint64_t at, end; uint32_t len; } cases[] = {
		{ 0, 256 * KiB, 1024 }, { 255 * KiB, 256 * KiB, 1024 },
		{ 3 * MiB, 3 * MiB + 100, 100 }, { 1000, 5000, 24 },
		{ 1024, 1025, 1 }, { 0xfffffc00u, 0x100000000u, 1024 },
	};
	for (auto c : cases)
		EXPECT_EQ(write_len_at(c.at, c.end), c.len) << c.at << " " << c.end;
}

} // namespace
