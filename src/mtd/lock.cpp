// One installer per MTD device at a time. Two locks, both keyed on the
// device itself, so that /dev/mtd/N and /dev/mtdN are the same key:
// - an abstract AF_UNIX socket named after the device's major:minor. The
//   kernel releases it when the process ends, however it ends, and it
//   needs no file system (no /run, /tmp or /sys); it covers every process
//   in the same network namespace;
// - flock() on the open device, for kernels built without AF_UNIX.
// Both are held until the process ends.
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
		return errno == EAFNOSUPPORT ? 0 : -1;
	addr.sun_family = AF_UNIX;
	// sun_path[0] stays 0: the name is abstract.
	int n = snprintf(addr.sun_path + 1, sizeof addr.sun_path - 1,
			 "fwinstall-mtd-%u:%u", major(rdev), minor(rdev));
	socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
	if (bind(s, (struct sockaddr *)&addr, len) == 0)
		return 0;	// s stays open: it is the lock
	int e = errno;
	close(s);
	errno = e;
	return e == EADDRINUSE ? 1 : -1;
}

int lock_mtd(int dev)
{
	struct stat st;

	if (fstat(dev, &st) < 0)
		return -1;
	int r = lock_socket(st.st_rdev);
	if (r != 0)
		return r;
	if (flock(dev, LOCK_EX | LOCK_NB) == 0)
		return 0;
	return errno == EWOULDBLOCK ? 1 : -1;
}
