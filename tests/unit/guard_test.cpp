// SPDX-License-Identifier: MIT
// Every guard asks the one shared set: over a made-up system, each
// relation to the target (itself, its parent, its partition, a sibling,
// block devices stacked on any of them, a file system on each) is
// refused or covered by each guard exactly when it shares the target's
// bytes, and the standard streams are refused on any flash.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "mtd/mountinfo.h"
#include "mtd/sharing.h"
#include "mtd_place.h"
#include "stacking.h"

namespace {

const uint64_t K = 1024;

const char flash[] = "/sys/devices/platform/4000000.flash";
const char ram[] = "/sys/devices/platform/ram";

// A chip of three partitions (0..2, no master device), and a device of
// its own (3) with partitions 4..6, 7 a partition of the target 5 and 8
// one of its sibling 6.
const struct mtd_place places[] = {
	place(0, -1, true, 0, 1024 * K, flash, "boot"),
	place(1, -1, true, 1024 * K, 2048 * K, flash, "Cimage"),
	place(2, -1, true, 3072 * K, 4096 * K, flash, "rest"),
	place(3, -1, false, 0, 2048 * K, ram, "ram"),
	place(4, 3, true, 0, 256 * K, "", "lead"),
	place(5, 3, true, 256 * K, 256 * K, "", "Dimage"),
	place(6, 3, true, 512 * K, 1536 * K, "", "Kimage"),
	place(7, 5, true, 128 * K, 128 * K, "", "half"),
	place(8, 6, true, 0, 256 * K, "", "second"),
};
const int TARGET = 5;

dev_t mtdblock(unsigned n) { return makedev(31, n); }
dev_t loop(unsigned n) { return makedev(7, n); }

// Loop devices over mtdblocks and over files on their file systems (a
// file on jffs2 reports the mtdblock), a partition of a loop, device
// mapper over loops, and a disk with a partition.
const struct block_edge edges[] = {
	{ loop(0), mtdblock(3) },	// over the parent's mtdblock
	{ loop(1), mtdblock(4) },	// over a sibling's
	{ loop(2), mtdblock(7) },	// over the child's
	{ loop(3), mtdblock(5) },	// over the target's
	{ loop(4), mtdblock(6) },	// over a file on a sibling's jffs2
	{ makedev(259, 0), loop(6) },	// a partition of loop 6,
	{ loop(6), mtdblock(3) },	// which is over the parent's (listed after)
	{ makedev(254, 0), loop(2) },	// device mapper over the child's loop
	{ makedev(254, 1), loop(1) },	// and over the sibling's
	{ makedev(254, 1), makedev(8, 1) },
	{ makedev(8, 1), makedev(8, 0) },	// a disk's partition
};

struct relation {
	const char *what;
	int mtd;		// its MTD index, or -1 for a block device
	dev_t dev;		// its block device: an mtdblock or stacked
	bool member;		// shares a byte with the target
	bool flash;		// lies on some MTD flash
};

const struct relation relations[] = {
	{ "self", 5, mtdblock(5), true, true },
	{ "parent", 3, mtdblock(3), true, true },
	{ "child", 7, mtdblock(7), true, true },
	{ "sibling before", 4, mtdblock(4), false, true },
	{ "sibling after", 6, mtdblock(6), false, true },
	{ "a sibling's partition", 8, mtdblock(8), false, true },
	{ "another chip's partition", 1, mtdblock(1), false, true },
	{ "loop over the target's mtdblock", -1, loop(3), true, true },
	{ "loop over the parent's mtdblock", -1, loop(0), true, true },
	{ "loop over the child's mtdblock", -1, loop(2), true, true },
	{ "loop over a sibling's mtdblock", -1, loop(1), false, true },
	{ "loop over a file on a sibling's", -1, loop(4), false, true },
	{ "partition of a loop over the parent", -1, makedev(259, 0), true, true },
	{ "device mapper over the child's loop", -1, makedev(254, 0), true, true },
	{ "device mapper over a sibling's loop", -1, makedev(254, 1), false, true },
	{ "a disk's partition", -1, makedev(8, 1), false, false },
	{ "an unlisted block device", -1, makedev(179, 0), false, false },
};

struct shared_set target_set(void)
{
	struct shared_set set;

	shared_set_of(places, (int)(sizeof places / sizeof places[0]), TARGET, "Dimage",
		      edges, (int)(sizeof edges / sizeof edges[0]), &set);
	return set;
}

struct dev_list all_flash(void)
{
	struct dev_list flash = {};

	flash_devices(edges, (int)(sizeof edges / sizeof edges[0]), &flash);
	return flash;
}

bool mount_refused(const struct shared_set *set, const std::string &line)
{
	std::string table = "22 1 254:3 / / rw - ext4 /dev/vda1 rw\n" + line;
	FILE *f = fmemopen((void *)table.data(), table.size(), "r");
	char where[64];

	if (!f)
		return false;
	bool found = scan_mountinfo(f, set, where, sizeof where);
	fclose(f);
	return found && std::string(where) == "/mnt/x";
}

std::string dev_text(dev_t dev)
{
	return std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
}

TEST(SharedSet, MembersAreTheTargetItsParentAndItsPartition)
{
	struct shared_set set = target_set();

	ASSERT_EQ(set.mtd_count, 3);
	// The target first, with the label it was looked up by; then by index.
	EXPECT_EQ(set.mtd[0].index, 5);
	EXPECT_STREQ(set.mtd[0].name, "Dimage");
	EXPECT_EQ(set.mtd[1].index, 3);
	EXPECT_STREQ(set.mtd[1].name, "ram");
	EXPECT_EQ(set.mtd[2].index, 7);
	EXPECT_STREQ(set.mtd[2].name, "half");
	free_shared_set(&set);
}

// Mount (from the device, and from a file system on it), UBI, the image
// stored on it, the lock and the mtdblock holds (each member's), and the
// standard streams (on any flash).
TEST(SharedSet, EachGuardAsksTheSet)
{
	struct shared_set set = target_set();
	struct dev_list flash = all_flash();

	for (auto &r : relations) {
		SCOPED_TRACE(r.what);
		std::string dev = dev_text(r.dev);
		// A file system on it: its device field.
		EXPECT_EQ(mount_refused(&set, "30 22 " + dev + " / /mnt/x ro - jffs2 x ro\n"),
			  r.member);
		// The image in a file on that file system.
		EXPECT_EQ(set_has_block(&set, r.dev), r.member);
		// Standard output: the node itself, or a file on it.
		EXPECT_EQ(flash_verdict_of(S_IFBLK, r.dev, makedev(0, 5), &flash),
			  r.mtd >= 0 ? MTD_NODE : r.flash ? ON_MTD_FLASH : NOT_ON_FLASH);
		EXPECT_EQ(flash_verdict_of(S_IFREG, 0, r.dev, &flash),
			  r.flash ? ON_MTD_FLASH : NOT_ON_FLASH);
		if (r.mtd < 0)
			continue;
		std::string n = std::to_string(r.mtd);
		// Mounted by name, by number or by node, on an anonymous device.
		const char *name = places[r.mtd].name;
		EXPECT_EQ(mount_refused(&set, "30 22 0:40 / /mnt/x ro - jffs2 mtd:" +
						      std::string(name) + " ro\n"),
			  r.member);
		EXPECT_EQ(mount_refused(&set, "30 22 0:40 / /mnt/x ro - jffs2 mtd" + n + " ro\n"),
			  r.member);
		EXPECT_EQ(mount_refused(&set, "30 22 0:40 / /mnt/x ro - squashfs /dev/mtdblock" +
						      n + " ro\n"),
			  r.member);
		// UBI attached to it; the lock looks at it and its mtdblock is
		// held: both go through the members.
		EXPECT_EQ(set_has_mtd(&set, r.mtd), r.member);
		EXPECT_EQ(flash_verdict_of(S_IFCHR, makedev(90, 2 * (unsigned)r.mtd), 0, &flash),
			  MTD_NODE);
	}
	dev_list_free(&flash);
	free_shared_set(&set);
}

TEST(SharedSet, WithoutSysfsTheTargetAlone)
{
	struct shared_set set;

	shared_set_of(nullptr, 0, 2, "Rimage", nullptr, 0, &set);
	ASSERT_EQ(set.mtd_count, 1);
	EXPECT_EQ(set.mtd[0].index, 2);
	EXPECT_STREQ(set.mtd[0].name, "Rimage");
	EXPECT_TRUE(set_has_block(&set, mtdblock(2)));
	EXPECT_FALSE(set_has_block(&set, mtdblock(3)));
	free_shared_set(&set);
}

TEST(SharedSet, StackLoopsEnd)
{
	// A loop over itself, and two over each other: the closure ends.
	const struct block_edge loops[] = {
		{ loop(0), loop(0) }, { loop(1), loop(2) }, { loop(2), loop(1) },
		{ loop(3), mtdblock(1) }, { loop(1), loop(3) },
	};
	struct shared_set set;
	shared_set_of(nullptr, 0, 1, "Cimage", loops, 5, &set);
	EXPECT_EQ(set.block.count, 4);	// 31:1, loops 3, 1 and 2
	EXPECT_FALSE(set_has_block(&set, loop(0)));
	EXPECT_TRUE(set_has_block(&set, loop(2)));
	free_shared_set(&set);
}

TEST(FlashVerdict, KindsOfFile)
{
	struct dev_list flash = all_flash();
	const struct { mode_t mode; dev_t rdev, fs; enum flash_verdict want; } cases[] = {
		{ S_IFCHR, makedev(90, 9), 0, MTD_NODE },	// a read-only minor
		{ S_IFBLK, mtdblock(40), 0, MTD_NODE },		// unlisted: still one
		{ S_IFREG, 0, mtdblock(40), ON_MTD_FLASH },	// jffs2 without mtdblock nodes
		{ S_IFDIR, 0, loop(0), ON_MTD_FLASH },
		{ S_IFCHR, makedev(136, 0), mtdblock(1), NOT_ON_FLASH },	// a terminal
		{ S_IFIFO, 0, mtdblock(1), NOT_ON_FLASH },	// a FIFO on jffs2
		{ S_IFSOCK, 0, mtdblock(1), NOT_ON_FLASH },
		{ S_IFREG, 0, makedev(0, 40), NOT_ON_FLASH },	// tmpfs, overlayfs, ubifs
		{ S_IFCHR, makedev(1, 3), makedev(0, 5), NOT_ON_FLASH },	// /dev/null
	};
	for (auto &c : cases)
		EXPECT_EQ(flash_verdict_of(c.mode, c.rdev, c.fs, &flash), c.want)
			<< std::oct << c.mode << std::dec << " " << dev_text(c.rdev) << " on "
			<< dev_text(c.fs);
	dev_list_free(&flash);
}

} // namespace
