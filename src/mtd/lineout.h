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

// The descriptor to write fd's lines to: for a pipe or FIFO one of its
// own (non-blocking, close-on-exec), when /proc lets it be opened, else
// fd itself.
int line_fd_of(int fd);

// One attempt at the line's n bytes (at most PIPE_BUF) on a descriptor
// line_fd_of() gave: true when all of them went, false when none did or
// the reader is gone. Never waits for a reader, except on a terminal
// stopped by flow control.
bool put_line(int fd, const char *line, size_t n);
