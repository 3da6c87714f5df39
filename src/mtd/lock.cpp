// SPDX-License-Identifier: MIT
// One installer per MTD device at a time: an open-file-description write
// lock (F_OFD_SETLK, F_WRLCK, the whole file) on every name of the device
// that exists, /dev/mtd/N then /dev/mtdN, each open read-write and kept
// open until the process ends; the kernel drops the locks then, however
// it ends (SIGKILL too).
// - Only a process that can open the node for writing can hold a write
//   lock on it (F_WRLCK on a read-only open is EBADF), so a user who
//   can't write the device can't block an install. A reader can still
//   hold a read lock (F_RDLCK) that keeps the write lock out.
// - The lock is on the node's inode, not on a name in a network
//   namespace, so runs in every network namespace see it. The two names
//   are two inodes, hence a lock on each; always in the same order, so
//   of two runs started together one wins and the other is refused.
// - It needs no /run, /tmp or /sys.
// - Two descriptions of the same node conflict even within one process:
//   the description the run opened serves for its own name, and a second
//   name that is the same inode (a link) is not opened again.
// On a kernel built without file locking F_OFD_SETLK answers EACCES (and
// F_OFD_GETLK EINVAL, flock ENOSYS): an abstract AF_UNIX socket named
// after the device number stands in there, which covers one network
// namespace only. A kernel with neither can't lock.
#include "lock.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "mtd.h"

enum lock_outcome file_lock_result(int setlk_err, int getlk_err, int getlk_type)
{
	switch (setlk_err) {
	case 0:
		return LOCK_HELD;
	case EAGAIN:	// the conflict Linux reports
		return LOCK_BUSY;
	case EINVAL:	// a kernel before open-file-description locks
		return LOCK_MISSING;
	case EACCES:
		// The answer of a kernel without file locking, whose
		// F_OFD_GETLK is EINVAL; else a conflict as POSIX allows it to
		// be reported, or a refusal (a security module).
		if (getlk_err == EINVAL)
			return LOCK_MISSING;
		if (getlk_err == 0 && getlk_type != F_UNLCK)
			return LOCK_BUSY;
		return LOCK_ERROR;
	}
	return LOCK_ERROR;
}

enum lock_outcome socket_lock_result(int bind_err)
{
	if (bind_err == 0)
		return LOCK_HELD;
	if (bind_err == EADDRINUSE)
		return LOCK_BUSY;
	// No networking (ENOSYS) or no AF_UNIX.
	if (bind_err == ENOSYS || bind_err == EAFNOSUPPORT)
		return LOCK_MISSING;
	return LOCK_ERROR;
}

// The write lock on the whole of fd's file; errno is the lock's own.
static enum lock_outcome lock_description(int fd)
{
	struct flock fl = {};

	fl.l_type = F_WRLCK;
	fl.l_whence = SEEK_SET;	// l_start 0, l_len 0: the whole file
	if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
		return LOCK_HELD;
	int setlk_err = errno;
	struct flock probe = {};
	probe.l_type = F_WRLCK;
	probe.l_whence = SEEK_SET;
	int getlk_err = fcntl(fd, F_OFD_GETLK, &probe) == 0 ? 0 : errno;
	errno = setlk_err;
	return file_lock_result(setlk_err, getlk_err, probe.l_type);
}

// Whether a name's file is another node of the descriptor's device (st):
// a character node of the same number. The same inode is no other name:
// the open description already holds it.
static bool other_name_of(const struct stat *name, const struct stat *st)
{
	if (name->st_dev == st->st_dev && name->st_ino == st->st_ino)
		return false;
	if (S_ISCHR(st->st_mode))
		return S_ISCHR(name->st_mode) && name->st_rdev == st->st_rdev;
	return false;
}

enum lock_outcome lock_names(int dev, const char *const names[], int count)
{
	struct stat st;

	if (fstat(dev, &st) < 0)
		return LOCK_ERROR;
	enum lock_outcome outcome = lock_description(dev);
	// The open description first: it is one of the names and settles
	// whether this kernel has file locks at all.
	if (outcome != LOCK_HELD)
		return outcome;
	for (int i = 0; i < count; i++) {
		struct stat name;

		if (stat(names[i], &name) < 0 || !other_name_of(&name, &st))
			continue;	// absent, or not this device
		int fd = open(names[i], O_RDWR | O_CLOEXEC);
		if (fd < 0) {
			if (errno == ENOENT)
				continue;	// gone since the stat
			return LOCK_ERROR;
		}
		struct stat now;
		if (fstat(fd, &now) < 0 || !other_name_of(&now, &st)) {
			close(fd);
			continue;	// replaced since the stat
		}
		outcome = lock_description(fd);
		if (outcome != LOCK_HELD) {
			int e = errno;
			close(fd);
			errno = e;
			return outcome;
		}
		// fd stays open: it is the lock on this name.
	}
	return LOCK_HELD;
}

enum lock_outcome lock_socket(dev_t rdev)
{
	struct sockaddr_un addr = {};
	int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

	if (s < 0)
		return socket_lock_result(errno);
	addr.sun_family = AF_UNIX;
	// sun_path[0] stays 0: the name is abstract.
	int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1,
			 "fwinstall-mtd-%u:%u", major(rdev), minor(rdev));
	socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
	if (bind(s, (struct sockaddr *)&addr, len) == 0)
		return LOCK_HELD;	// s stays open: it is the lock
	int e = errno;
	close(s);
	errno = e;
	return socket_lock_result(e);
}

int lock_mtd(int dev, int mtd_index)
{
	char devfs[MTD_PATH_SIZE], udev[MTD_PATH_SIZE];
	struct stat st;

	snprintf(devfs, sizeof devfs, "/dev/mtd/%d", mtd_index);
	snprintf(udev, sizeof udev, "/dev/mtd%d", mtd_index);
	const char *const names[] = { devfs, udev };
	enum lock_outcome outcome = lock_names(dev, names, 2);

	if (outcome == LOCK_MISSING) {
		if (fstat(dev, &st) < 0)
			return -1;
		outcome = lock_socket(st.st_rdev);
	}
	if (outcome == LOCK_MISSING)
		errno = ENOSYS;
	return outcome == LOCK_HELD ? 0 : outcome == LOCK_BUSY ? 1 : -1;
}
