// SPDX-License-Identifier: MIT
#include "mtdbase.h"

#include <cstdio>

void mtd_devfs_path(int mtd_index, char path[MTD_PATH_SIZE])
{
	snprintf(path, MTD_PATH_SIZE, "/dev/mtd/%d", mtd_index);
}

void mtd_udev_path(int mtd_index, char path[MTD_PATH_SIZE])
{
	snprintf(path, MTD_PATH_SIZE, "/dev/mtd%d", mtd_index);
}
