// SPDX-License-Identifier: MIT
// One installer per MTD device at a time, by two locks held until the
// process ends:
// - an abstract AF_UNIX socket named after the device's major:minor, so
//   that /dev/mtd/N and /dev/mtdN are the same key. The kernel releases
//   it when the process ends, however it ends, and it needs no file
//   system (no /run, /tmp or /sys); it covers every process in the same
//   network namespace;
// - flock() on the open device, for kernels built without AF_UNIX; it is
//   held on the node, so it covers only runs through the same name.
// A kernel without one of them (no networking or no AF_UNIX, or no file
// locking) is left to the other; one without both can't be locked.
#include "mtd.h"

#include <cerrno>
#include <cstddef>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

static int lock_socket(dev_t rdev)
{
	struct sockaddr_un addr = {};
	int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

	if (s < 0)
		return lock_failure(errno, false);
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
	return lock_failure(e, false);
}

static int lock_file(int dev)
{
	return flock(dev, LOCK_EX | LOCK_NB) == 0 ? LOCK_HELD : lock_failure(errno, true);
}

int lock_failure(int err, bool by_file)
{
	if (err == (by_file ? EWOULDBLOCK : EADDRINUSE))
		return LOCK_BUSY;
	// No file locking, no networking (ENOSYS) or no AF_UNIX.
	if (err == ENOSYS || (!by_file && err == EAFNOSUPPORT))
		return LOCK_MISSING;
	return LOCK_ERROR;
}

int lock_outcome(int by_socket, int by_file)
{
	if (by_socket == LOCK_BUSY || by_file == LOCK_BUSY)
		return LOCK_BUSY;
	if (by_socket == LOCK_ERROR || by_file == LOCK_ERROR)
		return LOCK_ERROR;
	return by_socket == LOCK_HELD || by_file == LOCK_HELD ? LOCK_HELD : LOCK_MISSING;
}

int lock_mtd(int dev)
{
	struct stat st;

	if (fstat(dev, &st) < 0)
		return -1;
	int by_socket = lock_socket(st.st_rdev);
	// A socket that is busy or failed settles it (errno stays its own).
	bool settled = by_socket == LOCK_BUSY || by_socket == LOCK_ERROR;
	int outcome = settled ? by_socket : lock_outcome(by_socket, lock_file(dev));

	if (outcome == LOCK_MISSING)
		errno = ENOSYS;
	return outcome == LOCK_HELD ? 0 : outcome == LOCK_BUSY ? 1 : -1;
}
