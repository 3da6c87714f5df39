// SPDX-License-Identifier: MIT
#include "devnode.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Checks the major number together with the node type, since character and block majors are
// numbered separately.
bool is_mtd_node(mode_t mode, dev_t rdev)
{
	return (S_ISCHR(mode) && major(rdev) == MTD_CHAR_MAJOR) ||
	       (S_ISBLK(mode) && major(rdev) == MTD_BLOCK_MAJOR);
}
