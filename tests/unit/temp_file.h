// SPDX-License-Identifier: MIT
// A scratch file holding given bytes, for tests of fd-based code, and
// what a standard stream receives, caught in a file of its own.
#pragma once

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

struct temp_file {
	char path[64];
	int fd;
};

// Creates the file, writes bytes and rewinds it.
inline void make_temp(temp_file *t, const std::string &bytes)
{
	strcpy(t->path, "/tmp/fwinstall-test-XXXXXX");
	t->fd = mkstemp(t->path);
	ASSERT_GE(t->fd, 0);
	ASSERT_EQ(write(t->fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
	ASSERT_EQ(lseek(t->fd, 0, SEEK_SET), 0);
}

inline void drop_temp(temp_file *t)
{
	close(t->fd);
	unlink(t->path);
}

// Everything fd's file holds, read from its start.
inline std::string file_contents(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t got;

	for (off_t at = 0; (got = pread(fd, buf, sizeof buf, at)) > 0; at += got)
		s.append(buf, (size_t)got);
	return s;
}

// Standard output or error (fd 1 or 2) goes to a file of its own from
// begin_capture() to end_capture(), which returns what it received.
struct capture {
	int fd, saved, file;
};

inline void begin_capture(capture *c, int fd)
{
	fflush(fd == STDOUT_FILENO ? stdout : stderr);
	c->fd = fd;
	c->saved = dup(fd);
	c->file = memfd_create("capture", 0);
	ASSERT_GE(c->saved, 0);
	ASSERT_GE(c->file, 0);
	ASSERT_EQ(dup2(c->file, fd), fd);
}

inline std::string end_capture(capture *c)
{
	fflush(c->fd == STDOUT_FILENO ? stdout : stderr);
	dup2(c->saved, c->fd);
	close(c->saved);
	std::string s = file_contents(c->file);
	close(c->file);
	return s;
}

// What a forked child writes on standard error while it runs body (which
// ends it, or it ends with status 0), and how it ended, as waitpid says.
template <typename F> std::string stderr_of_child(F body, int *status)
{
	int fds[2];

	*status = -1;
	if (pipe(fds) != 0)
		return "pipe failed";
	pid_t pid = fork();
	if (pid == 0) {
		dup2(fds[1], STDERR_FILENO);
		close(fds[0]);
		close(fds[1]);
		body();
		_exit(0);
	}
	close(fds[1]);
	std::string out;
	char buf[256];
	ssize_t n;
	while ((n = read(fds[0], buf, sizeof buf)) > 0)
		out.append(buf, (size_t)n);
	close(fds[0]);
	if (pid < 0 || waitpid(pid, status, 0) != pid)
		*status = -1;
	return out;
}
