// SPDX-License-Identifier: MIT
#include "lineout.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

struct line_sink line_sink_of(int fd)
{
	struct stat st;
	char path[sizeof "/proc/self/fd/-2147483648"];

	if (fstat(fd, &st) < 0)
		return { fd, LINE_PLAIN };
	if (S_ISSOCK(st.st_mode))
		return { fd, LINE_SOCKET };
	if (!S_ISFIFO(st.st_mode))
		return { fd, LINE_PLAIN };
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	int own = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
	struct stat again;
	// The same pipe, or none of it.
	if (own >= 0 && (fstat(own, &again) < 0 || again.st_dev != st.st_dev ||
			 again.st_ino != st.st_ino)) {
		close(own);
		own = -1;
	}
	return own >= 0 ? line_sink{ own, LINE_OWN_PIPE } : line_sink{ fd, LINE_EMPTY_PIPE };
}

bool put_line(const struct line_sink *s, const char *line, size_t n)
{
	ssize_t put = -1;
	int unread;

	switch (s->way) {
	case LINE_SOCKET:
		put = send(s->fd, line, n, MSG_DONTWAIT | MSG_NOSIGNAL);
		break;
	case LINE_EMPTY_PIPE:
		if (ioctl(s->fd, FIONREAD, &unread) < 0 || unread != 0)
			return false;
		put = write(s->fd, line, n);
		break;
	case LINE_OWN_PIPE:
	case LINE_PLAIN:
		put = write(s->fd, line, n);
		break;
	}
	return put == (ssize_t)n;
}
