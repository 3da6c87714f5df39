// SPDX-License-Identifier: MIT
// The mount table: which mounts are from a device.
#include "mtd/mountinfo.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

// The mount point of the first mount from mtd index (label "Rimage"),
// alone in its set, or "-" when the table shows none.
std::string mounted(const std::string &table, int index)
{
	FILE *f = fmemopen((void *)table.data(), table.size(), "r");
	char where[64];
	struct shared_set set;

	if (!f)
		return "no stream";
	shared_set_of(nullptr, 0, index, "Rimage", nullptr, 0, &set);
	bool found = scan_mountinfo(f, &set, where, sizeof where);
	free_shared_set(&set);
	fclose(f);
	return found ? where : "-";
}

const char root_line[] = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n";

TEST(Mountinfo, FindsMountsFromTheDevice)
{
	const struct { const char *line; int index; const char *want; } cases[] = {
		{ "30 22 31:2 / /mnt/r rw,relatime shared:9 - jffs2 mtd2 rw\n", 2, "/mnt/r" },
		{ "30 22 0:40 / /mnt/r rw - jffs2 mtd:Rimage rw\n", 2, "/mnt/r" },
		{ "30 22 0:40 / /mnt/r rw - jffs2 mtd2 rw\n", 2, "/mnt/r" },
		{ "30 22 0:40 / /mnt/r rw - squashfs /dev/mtdblock2 ro\n", 2, "/mnt/r" },
		{ "30 22 31:2 / /data rw - jffs2 whatever rw\n", 2, "/data" },
		// Blanks, tabs, newlines and backslashes in the mount point stay
		// escaped, as mountinfo writes them.
		{ "30 22 31:2 / /mnt/my\\040flash\\011x\\134y rw - jffs2 mtd2 rw\n", 2,
		  "/mnt/my\\040flash\\011x\\134y" },
		{ "30 22 31:2 / /mnt/a\\012b rw - jffs2 mtd2 rw\n", 2, "/mnt/a\\012b" },
		{ "30 22 0:40 / /a rw master:3 propagate_from:4 - jffs2 mtd:Rimage rw\n", 2, "/a" },
		{ "30 22 0:40 / /a rw - jffs2 mtd:Rim\\141ge rw\n", 2, "/a" },
		// Other devices, other labels, look-alikes.
		{ "30 22 31:3 / /mnt/r rw - jffs2 mtd3 rw\n", 2, "-" },
		{ "30 22 31:20 / /mnt/r rw - jffs2 mtd20 rw\n", 2, "-" },
		{ "30 22 90:4 / /mnt/r rw - jffs2 x rw\n", 2, "-" },
		{ "30 22 0:40 / /mnt/r rw - jffs2 mtd:Rimage2 rw\n", 2, "-" },
		{ "30 22 0:40 / /mnt/r rw - jffs2 mtd:Kimage rw\n", 2, "-" },
		{ "30 22 0:40 / /mnt/r rw - ext4 /dev/mtdblock20 rw\n", 2, "-" },
		{ "30 22 0:40 / /mnt/r rw - ext4 /dev/mtd2 rw\n", 2, "-" },
		{ "30 22 0:40 / /mnt/r rw - tmpfs none rw\n", 2, "-" },
		// Only the source after the "-" counts, not an optional field.
		{ "30 22 0:40 / /mnt/r rw mtd2 - tmpfs none rw\n", 2, "-" },
		{ "30 22 0:40 / /mnt/mtd2 rw - tmpfs mtd3 rw\n", 2, "-" },
		{ "30 22 31:2\n", 2, "-" },
		{ "", 2, "-" },
	};
	for (auto &c : cases)
		EXPECT_EQ(mounted(root_line + std::string(c.line), c.index), c.want) << c.line;
}

TEST(Mountinfo, FirstOfSeveralAndLongLines)
{
	std::string opts(5000, 'o');
	std::string table = root_line + std::string("30 22 0:40 / /x rw,") + opts +
			    " - jffs2 mtd:Rimage rw\n" + "31 22 31:2 / /y rw - jffs2 mtd2 rw\n";
	EXPECT_EQ(mounted(table, 2), "/x");
	// A mount point longer than the buffer is cut, not overrun.
	std::string deep = "/" + std::string(100, 'd');
	EXPECT_EQ(mounted("30 22 31:1 / " + deep + " rw - jffs2 mtd1 rw\n", 1),
		  deep.substr(0, 63));
}

} // namespace
