// SPDX-License-Identifier: MIT
#include "io.h"
#include "temp_file.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A packet socket hands out one packet per read, as a pipe or a slow
// device may hand out part of what was asked for.
TEST(Io, ReadFullGathersPiecesUntilTheEnd)
{
	int sv[2];
	char buf[16] = {};

	ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
	ASSERT_EQ(write(sv[1], "abc", 3), 3);
	ASSERT_EQ(write(sv[1], "defg", 4), 4);
	ASSERT_EQ(write(sv[1], "hi", 2), 2);
	EXPECT_EQ(read_full(sv[0], buf, 7), 7);
	EXPECT_EQ(std::string(buf, 7), "abcdefg");
	shutdown(sv[1], SHUT_WR);
	EXPECT_EQ(read_full(sv[0], buf, 10), 2);	// short: the end came first
	EXPECT_EQ(std::string(buf, 2), "hi");
	EXPECT_EQ(read_full(sv[0], buf, 10), 0);
	close(sv[0]);
	close(sv[1]);
}

TEST(Io, PreadFullAtAnOffsetAndShortAtTheEnd)
{
	temp_file t;
	char buf[16] = {};

	ASSERT_NO_FATAL_FAILURE(make_temp(&t, "0123456789"));
	EXPECT_EQ(pread_full(t.fd, buf, 4, 3), 4);
	EXPECT_EQ(std::string(buf, 4), "3456");
	EXPECT_EQ(lseek(t.fd, 0, SEEK_CUR), 0);	// the position stays
	EXPECT_EQ(pread_full(t.fd, buf, 16, 7), 3);
	EXPECT_EQ(std::string(buf, 3), "789");
	EXPECT_EQ(pread_full(t.fd, buf, 16, 10), 0);
	drop_temp(&t);
}

TEST(Io, WriteFullAndErrors)
{
	temp_file t;
	char buf[4];

	ASSERT_NO_FATAL_FAILURE(make_temp(&t, ""));
	EXPECT_EQ(write_full(t.fd, "hello", 5), 5);
	EXPECT_EQ(pread_full(t.fd, buf, 4, 1), 4);
	EXPECT_EQ(std::string(buf, 4), "ello");
	drop_temp(&t);

	errno = 0;
	EXPECT_EQ(read_full(-1, buf, 4), -1);
	EXPECT_EQ(errno, EBADF);
}

} // namespace
