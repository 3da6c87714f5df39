// SPDX-License-Identifier: MIT
// The target's block node: held exclusively, its dirty pages written out
// before the erase, its clean pages dropped after the install. A loop
// device over a scratch file stands in for the mtdblock node: it shares
// the block layer's page cache and O_EXCL (not the mtdblock driver's own
// erase-block cache, which only the board shows).
#include "mtd/blockcache.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "temp_file.h"

namespace {

TEST(BlockNode, OpenOutcomes)
{
	const struct { int err, want; } cases[] = {
		{ 0, BLOCK_HELD },
		{ EBUSY, BLOCK_EXCLUSIVE },	// mounted, or another O_EXCL opener
		{ ENOENT, BLOCK_NONE },
		{ ENXIO, BLOCK_NONE },		// the device is gone
		{ EACCES, BLOCK_NONE },
	};
	for (auto &c : cases)
		EXPECT_EQ(block_open_result(c.err), c.want) << strerror(c.err);
}

TEST(BlockNode, NotThatDeviceIsNone)
{
	temp_file t;
	make_temp(&t, "x");
	EXPECT_EQ(hold_block_node(t.path, makedev(7, 0)), BLOCK_NONE);	// a regular file
	EXPECT_EQ(hold_block_node("/nonexistent/mtdblock0", makedev(31, 0)), BLOCK_NONE);
	EXPECT_EQ(hold_block_node("/dev/null", makedev(1, 3)), BLOCK_NONE);	// character
	drop_temp(&t);
}

// A free loop device bound to a scratch file of 64 KiB, or a skip.
struct loop_dev {
	temp_file backing;
	char path[32];
	dev_t rdev;
	int fd;
};

// One try: the free device another test may take first (EBUSY).
bool bind_free_loop(loop_dev *l, std::string *why, int *err)
{
	int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
	*err = 0;
	if (control < 0) {
		*why = std::string("no /dev/loop-control: ") + strerror(errno);
		return false;
	}
	int n = ioctl(control, LOOP_CTL_GET_FREE);
	close(control);
	if (n < 0) {
		*why = std::string("no free loop device: ") + strerror(errno);
		return false;
	}
	snprintf(l->path, sizeof l->path, "/dev/loop%d", n);
	l->fd = open(l->path, O_RDWR | O_CLOEXEC);
	if (l->fd < 0 || ioctl(l->fd, LOOP_SET_FD, l->backing.fd) != 0) {
		*err = errno;
		*why = std::string("can't bind ") + l->path + ": " + strerror(errno);
		if (l->fd >= 0)
			close(l->fd);
		return false;
	}
	return true;
}

bool set_up_loop(loop_dev *l, std::string *why)
{
	int err = EBUSY;

	make_temp(&l->backing, std::string(65536, 'A'));
	// The tests run side by side: a device taken in between is tried again.
	for (int tries = 0; err == EBUSY && tries < 10; tries++)
		if (bind_free_loop(l, why, &err)) {
			struct stat st;
			fstat(l->fd, &st);
			l->rdev = st.st_rdev;
			return true;
		}
	drop_temp(&l->backing);
	return false;
}

void tear_down_loop(loop_dev *l)
{
	release_held_blocks();
	ioctl(l->fd, LOOP_CLR_FD, 0);
	close(l->fd);
	drop_temp(&l->backing);
}

std::string pread_string(int fd, size_t n, off_t at)
{
	std::string s(n, '\0');
	ssize_t got = pread(fd, s.data(), n, at);
	s.resize(got < 0 ? 0 : (size_t)got);
	return s;
}

TEST(BlockNode, HeldExclusivelyDirtyPagesWrittenCleanOnesDropped)
{
	loop_dev l;
	std::string why;
	if (!set_up_loop(&l, &why))
		GTEST_SKIP() << why;

	// A holder's buffered write: a dirty page in the device's cache.
	ASSERT_EQ(pwrite(l.fd, "new!", 4, 0), 4);
	EXPECT_EQ(pread_string(l.backing.fd, 4, 0), "AAAA");
	// A reader with the second page in its cache.
	int reader = open(l.path, O_RDONLY | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	EXPECT_EQ(pread_string(reader, 4, 8192), "AAAA");

	EXPECT_EQ(hold_block_node(l.path, makedev(major(l.rdev), minor(l.rdev) + 1)), BLOCK_NONE);
	ASSERT_EQ(hold_block_node(l.path, l.rdev), BLOCK_HELD);
	// Held for --check: nothing written yet.
	EXPECT_EQ(pread_string(l.backing.fd, 4, 0), "AAAA");
	flush_held_blocks();
	// The dirty page reached the device beneath.
	EXPECT_EQ(pread_string(l.backing.fd, 4, 0), "new!");
	// Held: a mount or another exclusive opener is kept out.
	int excl = open(l.path, O_RDONLY | O_EXCL | O_CLOEXEC);
	EXPECT_LT(excl, 0);
	EXPECT_EQ(errno, EBUSY);
	if (excl >= 0)
		close(excl);
	EXPECT_EQ(hold_block_node(l.path, l.rdev), BLOCK_EXCLUSIVE);

	// The device beneath changes (the install); the reader's page is stale
	// until the clean pages are dropped.
	EXPECT_EQ(pread_string(reader, 4, 8192), "AAAA");
	ASSERT_EQ(pwrite(l.backing.fd, "BBBB", 4, 8192), 4);
	ASSERT_EQ(fsync(l.backing.fd), 0);
	EXPECT_EQ(pread_string(reader, 4, 8192), "AAAA");
	invalidate_held_blocks();
	EXPECT_EQ(pread_string(reader, 4, 8192), "BBBB");

	close(reader);
	release_held_blocks();
	excl = open(l.path, O_RDONLY | O_EXCL | O_CLOEXEC);
	EXPECT_GE(excl, 0) << strerror(errno);
	if (excl >= 0)
		close(excl);
	tear_down_loop(&l);
}

// The set's other mtdblocks (a parent's, a partition's) are held beside
// the target's: each one's dirty pages are written out, each one's clean
// pages dropped, and all are let go at the end.
TEST(BlockNode, EveryHeldNodeIsFlushed)
{
	loop_dev a, b;
	std::string why;
	if (!set_up_loop(&a, &why))
		GTEST_SKIP() << why;
	if (!set_up_loop(&b, &why)) {
		tear_down_loop(&a);
		GTEST_SKIP() << why;
	}

	ASSERT_EQ(pwrite(a.fd, "one!", 4, 0), 4);
	ASSERT_EQ(pwrite(b.fd, "two!", 4, 4096), 4);
	ASSERT_EQ(hold_block_node(a.path, a.rdev), BLOCK_HELD);
	ASSERT_EQ(hold_block_node(b.path, b.rdev), BLOCK_HELD);
	EXPECT_EQ(pread_string(a.backing.fd, 4, 0), "AAAA");
	EXPECT_EQ(pread_string(b.backing.fd, 4, 4096), "AAAA");
	flush_held_blocks();
	EXPECT_EQ(pread_string(a.backing.fd, 4, 0), "one!");
	EXPECT_EQ(pread_string(b.backing.fd, 4, 4096), "two!");

	int reader = open(b.path, O_RDONLY | O_CLOEXEC);
	ASSERT_GE(reader, 0);
	EXPECT_EQ(pread_string(reader, 4, 8192), "AAAA");
	ASSERT_EQ(pwrite(b.backing.fd, "BBBB", 4, 8192), 4);
	ASSERT_EQ(fsync(b.backing.fd), 0);
	invalidate_held_blocks();
	EXPECT_EQ(pread_string(reader, 4, 8192), "BBBB");
	close(reader);

	release_held_blocks();
	for (const loop_dev *l : { &a, &b }) {
		int excl = open(l->path, O_RDONLY | O_EXCL | O_CLOEXEC);
		EXPECT_GE(excl, 0) << l->path << ": " << strerror(errno);
		if (excl >= 0)
			close(excl);
	}
	tear_down_loop(&b);
	tear_down_loop(&a);
}

} // namespace
