// SPDX-License-Identifier: MIT
// Which MTD devices share flash, from what sysfs shows of them.
#include "mtd/sharing.h"
#include "mtd_place.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace {

const char flash[] = "/sys/devices/platform/ahb/1e620000.spi";
const char other[] = "/sys/devices/platform/ahb/1e630000.spi";
const uint64_t K = 1024;

// Without a partitioned master: the board's flash partitions (0..3)
// link to the controller; a second chip's (4, 5) to another; mtdram (6)
// links nowhere, nor does its run-time partition (7) or a gluebi volume
// (8); partition 9 was added at run time to whole device 10 under a
// controller, and 11 is a partition of partition 2.
const struct mtd_place plain[] = {
	place(0, -1, true, 0, 512 * K, flash),
	place(1, -1, true, 512 * K, 512 * K, flash),
	place(2, -1, true, 1024 * K, 1024 * K, flash),
	place(3, -1, true, 1536 * K, 256 * K, flash),	// overlaps 2
	place(4, -1, true, 0, 512 * K, other),
	place(5, -1, true, 512 * K, 512 * K, other),
	place(6, -1, false, 0, 4096 * K, ""),
	place(7, -1, true, 128 * K, 256 * K, ""),
	place(8, -1, false, 0, 1024 * K, ""),
	place(9, -1, true, 256 * K, 256 * K, "/sys/devices/platform/physmap-flash.0"),
	place(10, -1, false, 0, 1024 * K, "/sys/devices/platform/physmap-flash.0"),
	place(11, 2, true, 256 * K, 128 * K, ""),	// at 1280 K on the chip
	place(12, -1, true, 2048 * K, 0, flash),	// empty
};

// With a partitioned master: 0 is the chip, 1..3 its partitions, 4 a
// partition of 3.
const struct mtd_place master[] = {
	place(0, -1, false, 0, 2048 * K, flash),
	place(1, 0, true, 0, 1024 * K, ""),
	place(2, 0, true, 1024 * K, 512 * K, ""),
	place(3, 0, true, 1536 * K, 512 * K, ""),
	place(4, 3, true, 256 * K, 256 * K, ""),
};

TEST(Sharing, WithoutAPartitionedMaster)
{
	const struct { int a, b; bool want; } cases[] = {
		{ 0, 0, true },
		{ 0, 1, false },	// neighbours
		{ 1, 2, false },
		{ 2, 3, true },		// overlapping partitions
		{ 3, 2, true },
		{ 1, 3, false },
		{ 0, 4, false },	// same offsets, another chip
		{ 4, 5, false },
		{ 6, 7, false },	// unknown: nothing ties them
		{ 6, 8, false },
		{ 9, 10, true },	// a run-time partition of a whole device
		{ 10, 9, true },
		{ 0, 10, false },
		{ 11, 2, true },	// a partition of a partition, either way
		{ 2, 11, true },
		{ 11, 3, false },	// 1280 K..1408 K, before 3 at 1536 K
		{ 11, 1, false },
		{ 12, 2, false },	// empty
		{ 13, 13, true },	// unlisted, but itself
		{ 13, 2, false },
	};
	int n = (int)(sizeof plain / sizeof plain[0]);
	for (auto &c : cases)
		EXPECT_EQ(places_share_flash(plain, n, c.a, c.b), c.want)
			<< "mtd" << c.a << " mtd" << c.b;
}

TEST(Sharing, WithAPartitionedMaster)
{
	const struct { int a, b; bool want; } cases[] = {
		{ 0, 1, true },		// the chip and each of its partitions
		{ 2, 0, true },
		{ 0, 4, true },
		{ 1, 2, false },
		{ 3, 4, true },
		{ 4, 2, false },	// 1792 K..2048 K against 1024 K..1536 K
		{ 4, 1, false },
	};
	int n = (int)(sizeof master / sizeof master[0]);
	for (auto &c : cases)
		EXPECT_EQ(places_share_flash(master, n, c.a, c.b), c.want)
			<< "mtd" << c.a << " mtd" << c.b;
}

struct mtd_place unlinked(int index, bool partition, uint64_t offset, uint64_t size,
			  const char *type, uint64_t erasesize)
{
	struct mtd_place p = place(index, -1, partition, offset, size, "");

	snprintf(p.type, sizeof p.type, "%s", type);
	p.erasesize = erasesize;
	return p;
}

// No parent device, so no device link: a chip of two concatenated banks
// (0, its whole device, BLKPG partitions 1..3, 3 inside 1), mtdram (4)
// with partitions 5 and 6, NAND partitions 7 and 8 (their master not
// listed), two gluebi volumes (9, 10), a partition whose type sysfs
// didn't give (11) and one of another NOR chip, by its erase size (12).
const struct mtd_place nolink[] = {
	unlinked(0, false, 0, 128 * 1024 * K, "nor", 256 * K),
	unlinked(1, true, 0, 4096 * K, "nor", 256 * K),
	unlinked(2, true, 4096 * K, 2048 * K, "nor", 256 * K),
	unlinked(3, true, 2048 * K, 2048 * K, "nor", 256 * K),
	unlinked(4, false, 0, 2048 * K, "ram", 256 * K),
	unlinked(5, true, 0, 256 * K, "ram", 256 * K),
	unlinked(6, true, 256 * K, 256 * K, "ram", 256 * K),
	unlinked(7, true, 0, 256 * K, "nand", 128 * K),
	unlinked(8, true, 256 * K, 3072 * K, "nand", 128 * K),
	unlinked(9, false, 0, 252 * K, "ubi", 126 * K),
	unlinked(10, false, 0, 504 * K, "ubi", 126 * K),
	unlinked(11, true, 0, 256 * K, "", 256 * K),
	unlinked(12, true, 0, 256 * K, "nor", 64 * K),
};

TEST(Sharing, WithoutAParentDevice)
{
	const struct { int a, b; bool want; } cases[] = {
		{ 0, 1, true },		// the chip and its partitions
		{ 2, 0, true },
		{ 1, 3, true },		// a partition inside another
		{ 3, 1, true },
		{ 1, 2, false },	// side by side
		{ 3, 2, false },
		{ 4, 5, true },		// mtdram and its partitions
		{ 6, 4, true },
		{ 5, 6, false },
		{ 5, 1, false },	// same offsets, another kind of device
		{ 4, 0, false },
		{ 7, 8, false },	// NAND partitions side by side
		{ 7, 1, false },
		{ 9, 10, false },	// two whole devices are two devices
		{ 11, 1, false },	// a type sysfs didn't give ties nothing
		{ 11, 11, true },
		{ 12, 0, false },	// another erase size, another chip
		{ 12, 1, false },
	};
	int n = (int)(sizeof nolink / sizeof nolink[0]);
	for (auto &c : cases)
		EXPECT_EQ(places_share_flash(nolink, n, c.a, c.b), c.want)
			<< "mtd" << c.a << " mtd" << c.b;
}

TEST(Sharing, ParentLoopEnds)
{
	const struct mtd_place loop[] = {
		place(0, 1, true, 0, 1024, ""),
		place(1, 0, true, 0, 1024, ""),
	};
	EXPECT_FALSE(places_share_flash(loop, 2, 0, 2));
	(void)places_share_flash(loop, 2, 0, 1);	// returns, whatever it says
}

} // namespace
