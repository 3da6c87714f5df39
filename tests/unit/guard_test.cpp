// SPDX-License-Identifier: MIT
// What the installer checks about a device before it erases it.
#include "mtd/mtd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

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

TEST(OwnNode, CharacterNodesOfEitherMinorAndTheBlockNode)
{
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

TEST(OwnNode, AnyMtdNode)
{
	EXPECT_TRUE(is_mtd_node(S_IFCHR, makedev(90, 0)));
	EXPECT_TRUE(is_mtd_node(S_IFCHR, makedev(90, 9)));
	EXPECT_TRUE(is_mtd_node(S_IFBLK, makedev(31, 7)));
	EXPECT_FALSE(is_mtd_node(S_IFBLK, makedev(90, 0)));
	EXPECT_FALSE(is_mtd_node(S_IFCHR, makedev(31, 0)));
	EXPECT_FALSE(is_mtd_node(S_IFCHR, makedev(1, 3)));
	EXPECT_FALSE(is_mtd_node(S_IFIFO, 0));
}

// The mount point of the first mount from mtd index (label "Rimage"),
// or "-" when the table shows none.
std::string mounted(const std::string &table, int index)
{
	FILE *f = fmemopen((void *)table.data(), table.size(), "r");
	char where[64];

	if (!f)
		return "no stream";
	bool found = scan_mountinfo(f, index, "Rimage", where, sizeof where);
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
		// Blanks, tabs and backslashes in the mount point are escaped.
		{ "30 22 31:2 / /mnt/my\\040flash\\011x\\134y rw - jffs2 mtd2 rw\n", 2,
		  "/mnt/my flash\tx\\y" },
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


TEST(Lock, FailuresByErrno)
{
	const struct { int err; bool by_file; int want; } cases[] = {
		{ EADDRINUSE, false, LOCK_BUSY },
		{ EWOULDBLOCK, true, LOCK_BUSY },
		{ EAFNOSUPPORT, false, LOCK_MISSING },	// no AF_UNIX
		{ ENOSYS, false, LOCK_MISSING },	// no networking
		{ ENOSYS, true, LOCK_MISSING },		// no file locking
		{ EMFILE, false, LOCK_ERROR },
		{ ENOLCK, true, LOCK_ERROR },
		{ EWOULDBLOCK, false, LOCK_ERROR },
		{ EADDRINUSE, true, LOCK_ERROR },
		{ EAFNOSUPPORT, true, LOCK_ERROR },
	};
	for (auto &c : cases)
		EXPECT_EQ(lock_failure(c.err, c.by_file), c.want)
			<< strerror(c.err) << (c.by_file ? " (flock)" : " (socket)");
}

TEST(Lock, TwoLocksMakeOne)
{
	const int H = LOCK_HELD, B = LOCK_BUSY, E = LOCK_ERROR, M = LOCK_MISSING;
	const struct { int by_socket, by_file, want; } cases[] = {
		{ H, H, H }, { H, M, H }, { M, H, H },
		{ B, M, B }, { H, B, B }, { M, B, B }, { B, E, B },
		{ E, M, E }, { H, E, E }, { M, E, E },
		{ M, M, M },
	};
	for (auto &c : cases)
		EXPECT_EQ(lock_outcome(c.by_socket, c.by_file), c.want)
			<< c.by_socket << " + " << c.by_file;
}

} // namespace
