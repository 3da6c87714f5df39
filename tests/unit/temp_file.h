// SPDX-License-Identifier: MIT
// A scratch file holding given bytes, for tests of fd-based code, and
// what a standard stream receives, caught in a file of its own.
#pragma once

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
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
