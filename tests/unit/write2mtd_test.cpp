// SPDX-License-Identifier: MIT
// What write2mtd refuses about a device's geometry before it erases it.
#include "mtd/write2mtd.h"

#include <gtest/gtest.h>

namespace {

// Builds device descriptions in memory and checks which verdict geometry_problem gives for a
// length to be written, so no MTD device is needed. Fields not passed in stay zero.
struct mtd_info_user geometry(uint8_t type, uint32_t size, uint32_t erasesize,
			      uint32_t writesize)
{
	struct mtd_info_user info = {};

	info.type = type;
	info.size = size;
	info.erasesize = erasesize;
	info.writesize = writesize;
	return info;
}

// A length equal to the device size fits and one byte more doesn't. With write size 64, 2048 + 128
// is 34 whole units and fits, while 2048 + 100 leaves 36 bytes over. A whole multiple isn't
// enough: write sizes 2048 and 3 are refused even for 4096 and 3 bytes. The last rows break
// several rules at once to fix which refusal is reported.
TEST(Geometry, RefusalsInTheirOrder)
{
	const struct {
		struct mtd_info_user info;
		int32_t len;
		int want;
	} cases[] = {
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 1), 3 << 20, MTD_FITS },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 1), 1 << 22, MTD_FITS },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 1), (1 << 22) + 1, MTD_TOO_SMALL },
		{ geometry(MTD_RAM, 1 << 20, 1 << 12, 0), 100, MTD_FITS },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 64), 2048, MTD_FITS },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 64), 2048 + 128, MTD_FITS },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 64), 2048 + 100, MTD_WRITESIZE },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 2048), 4096, MTD_WRITESIZE },
		{ geometry(MTD_NORFLASH, 1 << 22, 1 << 18, 3), 3, MTD_WRITESIZE },
		{ geometry(MTD_NORFLASH, 0, 0, 1), 0, MTD_NO_ERASESIZE },
		// NAND first, then erase size 0, then the write size, then the size.
		{ geometry(MTD_NANDFLASH, 1 << 27, 1 << 14, 512), 100, MTD_IS_NAND },
		{ geometry(MTD_MLCNANDFLASH, 1 << 27, 1 << 14, 512), 1024, MTD_IS_NAND },
		{ geometry(MTD_NANDFLASH, 0, 0, 0), 1 << 30, MTD_IS_NAND },
		{ geometry(MTD_NORFLASH, 100, 0, 3), 1000, MTD_NO_ERASESIZE },
		{ geometry(MTD_NORFLASH, 100, 64, 3), 1000, MTD_WRITESIZE },
	};
	for (auto &c : cases)
		EXPECT_EQ(geometry_problem(&c.info, c.len), c.want)
			<< "type " << (int)c.info.type << " write size " << c.info.writesize
			<< " len " << c.len;
}

} // namespace
