// One installer per MTD device at a time. Two locks, both keyed on the
// device itself, so that /dev/mtd/N and /dev/mtdN are the same key:
// - an abstract AF_UNIX socket named after the device's major:minor. The
//   kernel releases it when the process ends, however it ends, and it
//   needs no file system (no /run, /tmp or /sys); it covers every process
//   in the same network namespace;
// - flock() on the open device, for kernels built without AF_UNIX.
// A kernel without one of them (no networking or no AF_UNIX, or no file
// locking) is left to the other; one without both can't be locked. Both are held until
// the process ends.
#include "mtd.h"

#include <cerrno>
#include <cstddef>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

enum { LOCK_HELD, LOCK_BUSY, LOCK_ERROR, LOCK_MISSING };

static int lock_socket(dev_t rdev)
{
	struct sockaddr_un addr = {};
	int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

	// No AF_UNIX (EAFNOSUPPORT) or no networking at all (ENOSYS).
	if (s < 0)
		return errno == EAFNOSUPPORT || errno == ENOSYS ? LOCK_MISSING : LOCK_ERROR;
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
	return e == EADDRINUSE ? LOCK_BUSY : LOCK_ERROR;
}

// Kernels built without file locking answer ENOSYS.
static int lock_file(int dev)
{
	if (flock(dev, LOCK_EX | LOCK_NB) == 0)
		return LOCK_HELD;
	if (errno == EWOULDBLOCK)
		return LOCK_BUSY;
	return errno == ENOSYS ? LOCK_MISSING : LOCK_ERROR;
}

// Busy when either lock is taken; an error when either fails otherwise,
// or when the kernel has neither.
int lock_mtd(int dev)
{
	struct stat st;

	if (fstat(dev, &st) < 0)
		return -1;
	int by_socket = lock_socket(st.st_rdev);
	if (by_socket == LOCK_BUSY || by_socket == LOCK_ERROR)
		return by_socket == LOCK_BUSY ? 1 : -1;
	int by_file = lock_file(dev);
	if (by_file == LOCK_BUSY || by_file == LOCK_ERROR)
		return by_file == LOCK_BUSY ? 1 : -1;
	if (by_socket == LOCK_MISSING && by_file == LOCK_MISSING) {
		errno = ENOSYS;
		return -1;
	}
	return 0;
}
