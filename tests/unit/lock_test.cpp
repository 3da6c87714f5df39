// SPDX-License-Identifier: MIT
// The device lock: what the kernel's answers mean, and the locks taken.
#include "mtd/lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "temp_file.h"

namespace {

TEST(Lock, WhatTheKernelAnswered)
{
	const struct { int setlk, getlk, type, want; } cases[] = {
		{ 0, 0, F_UNLCK, LOCK_HELD },
		{ EAGAIN, 0, F_WRLCK, LOCK_BUSY },
		// A kernel without file locking: SETLK EACCES, GETLK EINVAL.
		{ EACCES, EINVAL, F_WRLCK, LOCK_MISSING },
		// EACCES with a lock in the way is a conflict; with none, a refusal.
		{ EACCES, 0, F_RDLCK, LOCK_BUSY },
		{ EACCES, 0, F_UNLCK, LOCK_ERROR },
		{ EINVAL, EINVAL, F_WRLCK, LOCK_MISSING },	// no OFD locks
		{ ENOLCK, 0, F_UNLCK, LOCK_ERROR },
		{ EBADF, 0, F_UNLCK, LOCK_ERROR },		// opened read-only
	};
	for (auto &c : cases)
		EXPECT_EQ(file_lock_result(c.setlk, c.getlk, c.type), c.want)
			<< strerror(c.setlk) << " / " << strerror(c.getlk) << " " << c.type;
	EXPECT_EQ(socket_lock_result(0), LOCK_HELD);
	EXPECT_EQ(socket_lock_result(EADDRINUSE), LOCK_BUSY);
	EXPECT_EQ(socket_lock_result(EAFNOSUPPORT), LOCK_MISSING);
	EXPECT_EQ(socket_lock_result(ENOSYS), LOCK_MISSING);
	EXPECT_EQ(socket_lock_result(EMFILE), LOCK_ERROR);
}

// The type of the first lock another description of path would meet
// (F_UNLCK when none).
short lock_seen(const char *path)
{
	int fd = open(path, O_RDWR | O_CLOEXEC);
	struct flock fl = {};

	if (fd < 0)
		return -1;
	fl.l_type = F_WRLCK;
	fl.l_whence = SEEK_SET;
	if (fcntl(fd, F_OFD_GETLK, &fl) != 0)
		fl.l_type = -2;
	close(fd);
	return fl.l_type;
}

// The locks belong to descriptions, not to the process: a second open of
// the same file conflicts within one process as between two.
TEST(Lock, SecondDescriptionOfTheSameFileIsBusy)
{
	temp_file t;
	make_temp(&t, "x");
	int second = open(t.path, O_RDWR | O_CLOEXEC);
	ASSERT_GE(second, 0);
	const char *const names[] = { t.path };

	EXPECT_EQ(lock_seen(t.path), F_UNLCK);
	// The run's own name is served by its own description.
	EXPECT_EQ(lock_names(t.fd, names, 1, nullptr), LOCK_HELD);
	EXPECT_EQ(lock_seen(t.path), F_WRLCK);
	EXPECT_EQ(lock_names(second, names, 1, nullptr), LOCK_BUSY);
	EXPECT_EQ(lock_names(second, nullptr, 0, nullptr), LOCK_BUSY);
	// Closing the holder releases it.
	drop_temp(&t);
	EXPECT_EQ(lock_names(second, nullptr, 0, nullptr), LOCK_HELD);
	close(second);
}

TEST(Lock, ReadOnlyDescriptionCantTakeIt)
{
	temp_file t;
	make_temp(&t, "x");
	int ro = open(t.path, O_RDONLY | O_CLOEXEC);
	ASSERT_GE(ro, 0);

	EXPECT_EQ(lock_names(ro, nullptr, 0, nullptr), LOCK_ERROR);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(lock_seen(t.path), F_UNLCK);
	// A reader's read lock keeps the write lock out.
	struct flock fl = {};
	fl.l_type = F_RDLCK;
	fl.l_whence = SEEK_SET;
	ASSERT_EQ(fcntl(ro, F_OFD_SETLK, &fl), 0);
	EXPECT_EQ(lock_names(t.fd, nullptr, 0, nullptr), LOCK_BUSY);
	close(ro);
	drop_temp(&t);
}

// What kept the lock out: a write lock (F_OFD_GETLK asked as for a read
// lock finds it, whatever the first probe found), or read locks only.
TEST(Lock, WhatWasInTheWay)
{
	EXPECT_EQ(conflict_type(F_WRLCK, F_WRLCK), F_WRLCK);
	EXPECT_EQ(conflict_type(F_RDLCK, F_WRLCK), F_WRLCK);	// a reader listed first
	EXPECT_EQ(conflict_type(F_WRLCK, F_UNLCK), F_WRLCK);	// gone in between
	EXPECT_EQ(conflict_type(F_RDLCK, F_UNLCK), F_RDLCK);
	EXPECT_EQ(conflict_type(F_RDLCK, -1), F_RDLCK);
}

// A child holds a lock of the given type on path, len bytes from byte
// start (0: to the end), through an open file description (ofd) or as its process's lock,
// until done is written.
struct holder {
	pid_t pid;
	int done;
};

bool hold_lock(const char *path, short type, bool ofd, holder *h, off_t start = 0,
	       off_t len = 0)
{
	int ready[2], done[2];

	if (pipe(ready) != 0 || pipe(done) != 0)
		return false;
	h->pid = fork();
	if (h->pid == 0) {
		int fd = open(path, type == F_WRLCK ? O_RDWR : O_RDONLY);
		struct flock fl = {};
		fl.l_type = type;
		fl.l_whence = SEEK_SET;
		fl.l_start = start;
		fl.l_len = len;
		char r = fd >= 0 && fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &fl) == 0, c;
		(void)!write(ready[1], &r, 1);
		(void)!read(done[0], &c, 1);
		_exit(0);
	}
	char r = 0;
	bool ok = h->pid > 0 && read(ready[0], &r, 1) == 1 && r == 1;
	h->done = done[1];
	for (int fd : { ready[0], ready[1], done[0] })
		close(fd);
	return ok;
}

void release(holder *h)
{
	char c = 0;
	int status;

	(void)!write(h->done, &c, 1);
	close(h->done);
	waitpid(h->pid, &status, 0);
}

TEST(Lock, ReadLocksAreNamedAsSuch)
{
	temp_file t;
	make_temp(&t, "x");
	const char *const names[] = { t.path };
	struct lock_conflict why = {};
	holder h;

	// A reader's open file description: no process is named.
	ASSERT_TRUE(hold_lock(t.path, F_RDLCK, true, &h));
	EXPECT_EQ(lock_names(t.fd, names, 1, &why), LOCK_BUSY);
	EXPECT_EQ(why.type, F_RDLCK);
	EXPECT_EQ(why.pid, 0);
	EXPECT_STREQ(why.name, t.path);
	release(&h);
	// A reader's process lock: the kernel names the process.
	ASSERT_TRUE(hold_lock(t.path, F_RDLCK, false, &h));
	why = {};
	EXPECT_EQ(lock_names(t.fd, names, 1, &why), LOCK_BUSY);
	EXPECT_EQ(why.type, F_RDLCK);
	EXPECT_EQ(why.pid, h.pid);
	release(&h);
	// A writer's: another run.
	ASSERT_TRUE(hold_lock(t.path, F_WRLCK, true, &h));
	why = {};
	EXPECT_EQ(lock_names(t.fd, names, 1, &why), LOCK_BUSY);
	EXPECT_EQ(why.type, F_WRLCK);
	release(&h);
	EXPECT_EQ(lock_names(t.fd, names, 1, &why), LOCK_HELD);
	drop_temp(&t);
}

// The other members' nodes are looked at for a write lock only: another
// run's stands in the way, a reader's read lock does not, and a node of
// another device or a missing name is passed over.
TEST(Lock, ProbeOfAnotherMember)
{
	char dir[] = "/tmp/fwinstall-probe-XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	std::string node = std::string(dir) + "/mtd3", other = std::string(dir) + "/zero",
		    missing = std::string(dir) + "/none";
	if (mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
	    mknod(other.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
		int e = errno;
		unlink(node.c_str());
		rmdir(dir);
		GTEST_SKIP() << "can't make a device node: " << strerror(e);
	}
	int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0) {
		int e = errno;
		unlink(node.c_str());
		unlink(other.c_str());
		rmdir(dir);
		GTEST_SKIP() << "can't open a device node here (nodev?): " << strerror(e);
	}
	close(fd);
	const char *const names[] = { missing.c_str(), other.c_str(), node.c_str() };
	struct lock_conflict why = {};
	holder h;

	EXPECT_EQ(probe_names(names, 3, makedev(1, 3), &why), LOCK_HELD);
	ASSERT_TRUE(hold_lock(node.c_str(), F_RDLCK, true, &h));
	EXPECT_EQ(probe_names(names, 3, makedev(1, 3), &why), LOCK_HELD);
	release(&h);
	ASSERT_TRUE(hold_lock(node.c_str(), F_WRLCK, true, &h));
	EXPECT_EQ(probe_names(names, 3, makedev(1, 3), &why), LOCK_BUSY);
	EXPECT_EQ(why.type, F_WRLCK);
	EXPECT_EQ(why.name, node);
	// Only that device's nodes are looked at.
	EXPECT_EQ(probe_names(names, 3, makedev(1, 5), &why), LOCK_HELD);
	release(&h);
	EXPECT_EQ(probe_names(names, 3, makedev(1, 3), &why), LOCK_HELD);
	// A read lock on the first byte does not hide a write lock after it.
	holder reader;
	ASSERT_TRUE(hold_lock(node.c_str(), F_RDLCK, true, &reader, 0, 1));
	ASSERT_TRUE(hold_lock(node.c_str(), F_WRLCK, true, &h, 1));
	EXPECT_EQ(probe_names(names, 3, makedev(1, 3), &why), LOCK_BUSY);
	release(&h);
	release(&reader);
	unlink(node.c_str());
	unlink(other.c_str());
	rmdir(dir);
}

// Two nodes of one character device (/dev/null's 1:3) are two inodes:
// each name that exists gets its own lock, in the order given, and a
// node of another device, a missing name or the same inode is passed over.
TEST(Lock, EveryNameOfTheDevice)
{
	char dir[] = "/tmp/fwinstall-lock-XXXXXX";
	ASSERT_TRUE(mkdtemp(dir));
	std::string first = std::string(dir) + "/mtd-0", second = std::string(dir) + "/mtd0",
		    other = std::string(dir) + "/zero", missing = std::string(dir) + "/none";
	if (mknod(first.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
		int e = errno;
		rmdir(dir);
		GTEST_SKIP() << "can't make a device node: " << strerror(e);
	}
	ASSERT_EQ(mknod(second.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0);
	ASSERT_EQ(mknod(other.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0);
	int dev = open(first.c_str(), O_RDWR | O_CLOEXEC);
	if (dev < 0) {
		int e = errno;
		unlink(first.c_str());
		unlink(second.c_str());
		unlink(other.c_str());
		rmdir(dir);
		GTEST_SKIP() << "can't open a device node here (nodev?): " << strerror(e);
	}
	close(dev);
	const char *const names[] = { missing.c_str(), first.c_str(), other.c_str(),
				      second.c_str() };

	// A child holds them, so that the parent's own locks can't hide it.
	int ready[2], done[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(done), 0);
	pid_t child = fork();
	ASSERT_GE(child, 0);
	if (child == 0) {
		int d = open(first.c_str(), O_RDWR | O_CLOEXEC);
		char r = (char)lock_names(d, names, 4, nullptr), c;
		(void)!write(ready[1], &r, 1);
		(void)!read(done[0], &c, 1);
		_exit(0);
	}
	char r = -1, c = 0;
	ASSERT_EQ(read(ready[0], &r, 1), 1);
	EXPECT_EQ(r, LOCK_HELD);
	EXPECT_EQ(lock_seen(first.c_str()), F_WRLCK);
	EXPECT_EQ(lock_seen(second.c_str()), F_WRLCK);
	EXPECT_EQ(lock_seen(other.c_str()), F_UNLCK);
	// A second run through either name is refused, whichever it opened.
	int through_second = open(second.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(through_second, 0);
	const char *const just_second[] = { second.c_str() };
	EXPECT_EQ(lock_names(through_second, just_second, 1, nullptr), LOCK_BUSY);
	int through_first = open(first.c_str(), O_RDWR | O_CLOEXEC);
	ASSERT_GE(through_first, 0);
	EXPECT_EQ(lock_names(through_first, nullptr, 0, nullptr), LOCK_BUSY);
	ASSERT_EQ(write(done[1], &c, 1), 1);
	int status;
	ASSERT_EQ(waitpid(child, &status, 0), child);
	// The holder's end releases both.
	EXPECT_EQ(lock_names(through_second, names, 4, nullptr), LOCK_HELD);
	close(through_first);
	close(through_second);
	for (int fd : { ready[0], ready[1], done[0], done[1] })
		close(fd);
	unlink(first.c_str());
	unlink(second.c_str());
	unlink(other.c_str());
	rmdir(dir);
}

TEST(Lock, SocketStandIn)
{
	// A device number no real device has, made unique by the pid.
	dev_t rdev = makedev(4000 + (unsigned)getpid() % 1000, (unsigned)getpid());
	int first = lock_socket(rdev);

	if (first == LOCK_MISSING)
		GTEST_SKIP() << "no AF_UNIX sockets";
	EXPECT_EQ(first, LOCK_HELD);
	EXPECT_EQ(lock_socket(rdev), LOCK_BUSY);
	EXPECT_EQ(errno, EADDRINUSE);
	EXPECT_EQ(probe_socket(rdev), LOCK_BUSY);
	// A name no one holds is free, and stays free after the look.
	dev_t free_rdev = makedev(major(rdev), minor(rdev) + 1);
	EXPECT_EQ(probe_socket(free_rdev), LOCK_HELD);
	EXPECT_EQ(probe_socket(free_rdev), LOCK_HELD);
}

} // namespace
