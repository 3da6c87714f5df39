// SPDX-License-Identifier: MIT
#include "devnode.h"

#include <gtest/gtest.h>
#include <ios>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// Checks how a file mode and device number are told to be an MTD node, which MTD index they stand
// for, and whether they are the node of a given index. The numbers are made up with makedev, so no
// device has to exist. Kind and major must agree: 90 counts only for character nodes, 31 only for
// block nodes.
TEST(DevNode, CharacterMajor90OrBlockMajor31)
{
	EXPECT_TRUE(is_mtd_node(S_IFCHR, makedev(90, 0)));
	EXPECT_TRUE(is_mtd_node(S_IFCHR, makedev(90, 9)));
	EXPECT_TRUE(is_mtd_node(S_IFBLK, makedev(31, 7)));
	EXPECT_FALSE(is_mtd_node(S_IFBLK, makedev(90, 0)));
	EXPECT_FALSE(is_mtd_node(S_IFCHR, makedev(31, 0)));
	EXPECT_FALSE(is_mtd_node(S_IFCHR, makedev(1, 3)));
	EXPECT_FALSE(is_mtd_node(S_IFIFO, 0));
}

// Character nodes come in pairs, so the index is half the minor, rounded down: 4 and 5 both give
// 2. A block node's minor is the index itself. Anything else gives -1.
TEST(DevNode, IndexOfAnMtdNode)
{
	EXPECT_EQ(mtd_node_index(S_IFCHR, makedev(90, 4)), 2);
	EXPECT_EQ(mtd_node_index(S_IFCHR, makedev(90, 5)), 2);
	EXPECT_EQ(mtd_node_index(S_IFBLK, makedev(31, 2)), 2);
	EXPECT_EQ(mtd_node_index(S_IFBLK, makedev(90, 4)), -1);
	EXPECT_EQ(mtd_node_index(S_IFBLK, makedev(7, 0)), -1);
	EXPECT_EQ(mtd_node_index(S_IFREG, makedev(31, 2)), -1);
}

TEST(OwnNode, CharacterNodesOfEitherMinorAndTheBlockNode)
{
	// The near misses for index 2 are its neighbours' nodes, 90:2 and 90:6, and 31:4, which would
	// pass if block minors were halved too.
	const struct { mode_t mode; dev_t rdev; int index; bool want; } cases[] = {
		{ S_IFCHR, makedev(90, 4), 2, true },
		{ S_IFCHR, makedev(90, 5), 2, true },	// the read-only node
		{ S_IFBLK, makedev(31, 2), 2, true },
		{ S_IFCHR, makedev(90, 6), 2, false },
		{ S_IFCHR, makedev(90, 2), 2, false },
		{ S_IFBLK, makedev(31, 4), 2, false },
		{ S_IFCHR, makedev(31, 2), 2, false },	// wrong kind for the major
		{ S_IFBLK, makedev(90, 4), 2, false },
		{ S_IFCHR, makedev(1, 3), 0, false },	// /dev/null
		{ S_IFREG, makedev(90, 4), 2, false },
		{ S_IFCHR, makedev(90, 0), 0, true },
		{ S_IFCHR, makedev(90, 1), 0, true },
		{ S_IFBLK, makedev(31, 0), 0, true },
	};
	for (auto &c : cases)
		EXPECT_EQ(is_own_node(c.mode, c.rdev, c.index), c.want)
			<< std::oct << c.mode << std::dec << " " << major(c.rdev) << ":"
			<< minor(c.rdev) << " mtd" << c.index;
}

} // namespace
