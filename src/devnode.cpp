// SPDX-License-Identifier: MIT
#include "devnode.h"

#include <linux/major.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

// Recognises MTD nodes by file type and major number together, since character and block majors
// are numbered separately, and takes the device index from the minor.
bool is_mtd_node(mode_t mode, dev_t rdev)
{
	return (S_ISCHR(mode) && major(rdev) == MTD_CHAR_MAJOR) ||
	       (S_ISBLK(mode) && major(rdev) == MTD_BLOCK_MAJOR);
}

int mtd_node_index(mode_t mode, dev_t rdev)
{
	if (!is_mtd_node(mode, rdev))
		return -1;
	return (int)(S_ISCHR(mode) ? minor(rdev) / 2 : minor(rdev));
}

bool is_own_node(mode_t mode, dev_t rdev, int mtd_index)
{
	// Without the first test, an index of -1 would match every file that is no MTD node.
	return mtd_index >= 0 && mtd_node_index(mode, rdev) == mtd_index;
}

dev_t mtd_char_dev(int mtd_index)
{
	return makedev(MTD_CHAR_MAJOR, 2 * (unsigned)mtd_index);
}
