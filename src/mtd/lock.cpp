// SPDX-License-Identifier: MIT
// One installer at a time on any byte of the flash. A run holds an
// open-file-description write lock (F_OFD_SETLK, F_WRLCK, the whole
// file) on every name of its own device that exists, /dev/mtd/N then
// /dev/mtdN, each open read-write and kept open until the process ends;
// the kernel drops the locks then, however it ends (SIGKILL too). Then
// it looks at the names of every other MTD device of the shared set (its
// parent or master, its partitions) for a write lock: another run's on
// a device that shares bytes with this one. Each run takes its own lock
// before it looks at the others', so of two such runs at least the
// later one sees the earlier one (started together, both may: neither
// erases). A sibling partition is no member: runs on siblings go on.
// - Only a process that can open a node for writing can hold a write
//   lock on it (F_WRLCK on a read-only open is EBADF); another
//   member's read locks are not looked at.
// - A process that can only read the device can still take a read lock
//   (F_RDLCK) on its nodes, which keeps the write lock out. No lock on
//   a node that a reader can open can tell a run from such a reader: a
//   read lock over the whole file keeps every write lock out and hides
//   every read lock beneath it. So the run is refused, and says what is
//   in the way: F_OFD_GETLK asked as for a read lock (which only a
//   write lock conflicts with) tells a write lock from read locks only.
// - The lock is on the node's inode, not on a name in a network
//   namespace, so runs in every network namespace see it. The two names
//   are two inodes, hence a lock on each; always in the same order, so
//   of two runs started together on one device one wins and the other
//   is refused.
// - It needs no /run, /tmp or /sys (without /sys the set is the target
//   alone).
// - Two descriptions of the same node conflict even within one process:
//   the description the run opened serves for its own name, and a second
//   name that is the same inode (a link) is not opened again.
// On a kernel built without file locking F_OFD_SETLK answers EACCES (and
// F_OFD_GETLK EINVAL, flock ENOSYS): an abstract AF_UNIX socket named
// after the device number stands in there, which covers one network
// namespace only, and the other members' names are bound and let go to
// see whether a run holds them. A kernel with neither can't lock.
#include "lock.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "../devnode.h"
#include "mtdbase.h"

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

short conflict_type(short any_type, short write_type)
{
	return any_type == F_WRLCK || write_type == F_WRLCK ? F_WRLCK : F_RDLCK;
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

// The type of the first lock F_OFD_GETLK finds in the way of a lock of
// type asked on the whole of fd's file (F_UNLCK for none), its process
// (when the kernel names one) in pid; -1 with errno on failure.
static short lock_in_way(int fd, short asked, pid_t *pid)
{
	struct flock probe = {};

	probe.l_type = asked;
	probe.l_whence = SEEK_SET;	// l_start 0, l_len 0: the whole file
	if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
		return -1;
	if (pid)
		*pid = probe.l_pid > 0 ? probe.l_pid : 0;
	return probe.l_type;
}

// What kept fd's write lock out, for the message.
static void note_conflict(int fd, short any_type, pid_t any_pid, const char *name,
			  struct lock_conflict *why)
{
	pid_t write_pid = 0;
	short write_type = lock_in_way(fd, F_RDLCK, &write_pid);

	why->type = conflict_type(any_type, write_type);
	why->pid = write_type == F_WRLCK ? write_pid : any_pid;
	snprintf(why->name, sizeof why->name, "%s", name);
}

// The write lock on the whole of fd's file (name: its name); errno is
// the lock's own. A lock in the way that is gone by the time F_OFD_GETLK
// looks is tried again, a few times.
static enum lock_outcome lock_description(int fd, const char *name,
					  struct lock_conflict *why)
{
	enum { TRIES = 3 };

	for (int attempt = 1;; attempt++) {
		struct flock fl = {};

		fl.l_type = F_WRLCK;
		fl.l_whence = SEEK_SET;	// l_start 0, l_len 0: the whole file
		if (fcntl(fd, F_OFD_SETLK, &fl) == 0)
			return LOCK_HELD;
		int setlk_err = errno;
		pid_t pid = 0;
		short type = lock_in_way(fd, F_WRLCK, &pid);
		int getlk_err = type < 0 ? errno : 0;
		if (setlk_err == EAGAIN && type == F_UNLCK && attempt < TRIES)
			continue;
		enum lock_outcome outcome = file_lock_result(setlk_err, getlk_err, type);
		if (outcome == LOCK_BUSY && why)
			note_conflict(fd, type, pid, name, why);
		errno = setlk_err;
		return outcome;
	}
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

// Which of the names dev's file (st) is, for the message; the first
// when none is.
static const char *own_name(const struct stat *st, const char *const names[], int count)
{
	for (int i = 0; i < count; i++) {
		struct stat name;
		if (stat(names[i], &name) == 0 && name.st_dev == st->st_dev &&
		    name.st_ino == st->st_ino)
			return names[i];
	}
	return count > 0 ? names[0] : "";
}

enum lock_outcome lock_names(int dev, const char *const names[], int count,
			     struct lock_conflict *why)
{
	struct stat st;

	if (fstat(dev, &st) < 0)
		return LOCK_ERROR;
	// The open description first: it is one of the names and settles
	// whether this kernel has file locks at all.
	enum lock_outcome outcome = lock_description(dev, own_name(&st, names, count), why);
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
		outcome = lock_description(fd, names[i], why);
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

static bool is_node_of(const struct stat *st, dev_t rdev)
{
	return S_ISCHR(st->st_mode) && st->st_rdev == rdev;
}

// Whether a write lock is on name's file: busy, held (none), or an error.
static enum lock_outcome probe_name(const char *name, dev_t rdev, struct lock_conflict *why)
{
	struct stat st;

	if (stat(name, &st) < 0 || !is_node_of(&st, rdev))
		return LOCK_HELD;	// absent, or not that device
	int fd = open(name, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno == ENOENT ? LOCK_HELD : LOCK_ERROR;
	pid_t pid = 0;
	short type = F_UNLCK;
	if (fstat(fd, &st) == 0 && is_node_of(&st, rdev))
		type = lock_in_way(fd, F_RDLCK, &pid);
	int e = errno;
	close(fd);
	errno = e;
	if (type < 0)
		return LOCK_ERROR;
	if (type != F_WRLCK)
		return LOCK_HELD;
	if (why) {
		why->type = F_WRLCK;
		why->pid = pid;
		snprintf(why->name, sizeof why->name, "%s", name);
	}
	return LOCK_BUSY;
}

enum lock_outcome probe_names(const char *const names[], int count, dev_t rdev,
			      struct lock_conflict *why)
{
	for (int i = 0; i < count; i++) {
		enum lock_outcome outcome = probe_name(names[i], rdev, why);
		if (outcome != LOCK_HELD)
			return outcome;
	}
	return LOCK_HELD;
}

// The socket named after rdev, bound: its descriptor, or -1 with the
// bind's errno (or socket's).
static int bind_socket(dev_t rdev)
{
	struct sockaddr_un addr = {};
	int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

	if (s < 0)
		return -1;
	addr.sun_family = AF_UNIX;
	// sun_path[0] stays 0: the name is abstract.
	int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1,
			 "fwinstall-mtd-%u:%u", major(rdev), minor(rdev));
	socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
	if (bind(s, (struct sockaddr *)&addr, len) == 0)
		return s;
	int e = errno;
	close(s);
	errno = e;
	return -1;
}

enum lock_outcome lock_socket(dev_t rdev)
{
	int s = bind_socket(rdev);

	// s stays open: it is the lock.
	return socket_lock_result(s < 0 ? errno : 0);
}

enum lock_outcome probe_socket(dev_t rdev)
{
	int s = bind_socket(rdev);

	if (s >= 0)
		close(s);
	return socket_lock_result(s < 0 ? errno : 0);
}

static void node_names(int mtd_index, char devfs[MTD_PATH_SIZE], char udev[MTD_PATH_SIZE])
{
	mtd_devfs_path(mtd_index, devfs);
	mtd_udev_path(mtd_index, udev);
}

// The stand-in: the target's socket held, the other members' looked at.
static enum lock_outcome lock_sockets(int dev, const struct shared_set *set,
				      struct lock_conflict *why)
{
	struct stat st;

	if (fstat(dev, &st) < 0)
		return LOCK_ERROR;
	enum lock_outcome outcome = lock_socket(st.st_rdev);
	for (int i = 1; outcome == LOCK_HELD && i < set->mtd_count; i++)
		outcome = probe_socket(mtd_char_dev(set->mtd[i].index));
	if (outcome == LOCK_BUSY && why) {
		why->type = F_WRLCK;
		why->pid = 0;
		why->name[0] = '\0';
	}
	return outcome;
}

int lock_mtd(int dev, const struct shared_set *set, struct lock_conflict *why)
{
	char devfs[MTD_PATH_SIZE], udev[MTD_PATH_SIZE];
	const char *const names[] = { devfs, udev };

	node_names(set->mtd[0].index, devfs, udev);
	enum lock_outcome outcome = lock_names(dev, names, 2, why);
	for (int i = 1; outcome == LOCK_HELD && i < set->mtd_count; i++) {
		int index = set->mtd[i].index;
		node_names(index, devfs, udev);
		outcome = probe_names(names, 2, mtd_char_dev(index), why);
	}
	if (outcome == LOCK_MISSING)
		outcome = lock_sockets(dev, set, why);
	if (outcome == LOCK_MISSING)
		errno = ENOSYS;
	return outcome == LOCK_HELD ? 0 : outcome == LOCK_BUSY ? 1 : -1;
}
