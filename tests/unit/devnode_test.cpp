// SPDX-License-Identifier: MIT
#include "devnode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The major counts only together with the kind of node: 90 on a block node, 31 on a character
// node, 1:3 and a FIFO must each be turned down.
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

} // namespace
