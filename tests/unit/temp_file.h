// SPDX-License-Identifier: MIT
// A scratch file holding given bytes, for tests of fd-based code.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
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
