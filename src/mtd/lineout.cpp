// SPDX-License-Identifier: MIT
#include "lineout.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

int line_fd_of(int fd)
{
	struct stat st, again;
	char path[sizeof "/proc/self/fd/-2147483648"];

	if (fstat(fd, &st) < 0 || !S_ISFIFO(st.st_mode))
		return fd;
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	if (own < 0)
		return fd;
	// The same pipe, or none of it.
	if (fstat(own, &again) < 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
		close(own);
		return fd;
	}
	return own;
}

bool put_line(int fd, const char *line, size_t n)
{
	struct stat st;
	int unread;

	if (fstat(fd, &st) < 0)
		return false;
	if (S_ISSOCK(st.st_mode))
		return send(fd, line, n, MSG_DONTWAIT | MSG_NOSIGNAL) == (ssize_t)n;
	// A pipe left blocking is the caller's own description: only an
	// empty one is sure to take a short line at once.
	int flags = S_ISFIFO(st.st_mode) ? fcntl(fd, F_GETFL) : 0;
	if (flags < 0 ||
	    (S_ISFIFO(st.st_mode) && !(flags & O_NONBLOCK) &&
	     (ioctl(fd, FIONREAD, &unread) < 0 || unread != 0)))
		return false;
	return write(fd, line, n) == (ssize_t)n;
}
