// SPDX-License-Identifier: MIT
// A descriptor that takes a short line at once or not at all, for the
// progress lines: a reader that stops reading must not stop the install,
// and must never see half a line. The descriptor's open file description
// is the caller's too (a framework's pipe, shared with its other
// children), so its flags stay as they are:
// - a pipe or FIFO is opened again through /proc/self/fd, which gives a
//   description of its own on the same pipe, made non-blocking; a write
//   of at most PIPE_BUF bytes to it goes whole or fails (EAGAIN);
// - where that open fails, a line goes only into a pipe that FIONREAD
//   shows empty, which a short write can't fill;
// - a socket is sent to with MSG_DONTWAIT (and MSG_NOSIGNAL);
// - anything else (a file, a terminal, /dev/null) is written as it is.
#pragma once

#include <cstddef>

enum line_way { LINE_PLAIN, LINE_OWN_PIPE, LINE_EMPTY_PIPE, LINE_SOCKET };

struct line_sink {
	int fd;			// where lines go: the caller's, or the pipe's own
	enum line_way way;
};

// Sets up the sink for descriptor fd (open for writing).
struct line_sink line_sink_of(int fd);

// One attempt at the line's n bytes (at most PIPE_BUF): true when all
// of them went, false when none did or the reader is gone. Never waits
// for a reader, except on a terminal stopped by flow control.
bool put_line(const struct line_sink *s, const char *line, size_t n);
