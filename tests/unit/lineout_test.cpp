// SPDX-License-Identifier: MIT
// Lines into a pipe that takes only so many bytes: each goes whole or
// not at all, at once, and the caller's descriptor keeps its flags.
#include "mtd/lineout.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string drain(int fd)
{
	char buf[8192];
	std::string all;
	int flags = fcntl(fd, F_GETFL);

	fcntl(fd, F_SETFL, flags | O_NONBLOCK);
	for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
		all.append(buf, (size_t)n);
	fcntl(fd, F_SETFL, flags);
	return all;
}

// A one-page pipe (4096 bytes) holding 4096 - room bytes: the lines that
// fit in room go, the rest are dropped whole.
TEST(LineSink, APipeThatTakesNBytes)
{
	const char line[] = "write 1024 307200\n";	// 18 bytes
	const size_t n = sizeof line - 1;
	const struct {
		size_t room;
		int whole;	// the lines that go
	} cases[] = { { 0, 0 }, { 17, 0 }, { 18, 1 }, { 35, 1 }, { 36, 2 }, { 100, 5 } };

	for (const auto &c : cases) {
		int fds[2];
		ASSERT_EQ(pipe(fds), 0);
		ASSERT_EQ(fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
		std::string fill(4096 - c.room, 'f');
		ASSERT_EQ(write(fds[1], fill.data(), fill.size()), (ssize_t)fill.size());
		int flags = fcntl(fds[1], F_GETFL);
		int fd = line_fd_of(fds[1]);
		EXPECT_NE(fd, fds[1]);	// a description of its own
		int went = 0;
		for (int i = 0; i < 6; i++)	// returns at once, full or not
			went += put_line(fd, line, n);
		EXPECT_EQ(went, c.whole) << c.room;
		EXPECT_EQ(fcntl(fds[1], F_GETFL), flags) << c.room;
		std::string lines;
		for (int i = 0; i < c.whole; i++)
			lines += line;
		EXPECT_EQ(drain(fds[0]), fill + lines) << c.room;
		// Read: room again.
		EXPECT_TRUE(put_line(fd, line, n)) << c.room;
		EXPECT_EQ(drain(fds[0]), line) << c.room;
		if (fd != fds[1])
			close(fd);
		close(fds[0]);
		close(fds[1]);
	}
}

TEST(LineSink, AReaderGoneCostsTheLines)
{
	int fds[2];
	void (*old)(int) = signal(SIGPIPE, SIG_IGN);

	ASSERT_EQ(pipe(fds), 0);
	int fd = line_fd_of(fds[1]);
	close(fds[0]);
	EXPECT_FALSE(put_line(fd, "erase 1 2\n", 10));
	EXPECT_FALSE(put_line(fd, "erase 2 2\n", 10));
	if (fd != fds[1])
		close(fd);
	close(fds[1]);
	signal(SIGPIPE, old);
}

// Without the pipe's own description, a line goes only into an empty pipe.
TEST(LineSink, WithoutItsOwnDescription)
{
	int fds[2];

	ASSERT_EQ(pipe(fds), 0);
	EXPECT_TRUE(put_line(fds[1], "erase 1 2\n", 10));
	EXPECT_FALSE(put_line(fds[1], "erase 2 2\n", 10));
	EXPECT_EQ(drain(fds[0]), "erase 1 2\n");
	EXPECT_TRUE(put_line(fds[1], "erase 2 2\n", 10));
	EXPECT_EQ(drain(fds[0]), "erase 2 2\n");
	close(fds[0]);
	close(fds[1]);
}

// A full socket: the line is dropped, the socket stays blocking.
TEST(LineSink, ASocket)
{
	int sv[2];

	ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
	int fd = line_fd_of(sv[0]);
	EXPECT_EQ(fd, sv[0]);
	EXPECT_TRUE(put_line(fd, "erase 1 2\n", 10));
	int flags = fcntl(sv[0], F_GETFL);
	int went = 0;
	for (int i = 0; i < 100000 && put_line(fd, "erase 1 2\n", 10); i++)
		went++;
	EXPECT_LT(went, 100000);	// it filled and said so, at once
	EXPECT_EQ(fcntl(sv[0], F_GETFL), flags);
	EXPECT_EQ(flags & O_NONBLOCK, 0);
	std::string got = drain(sv[1]);
	EXPECT_EQ(got.size() % 10, 0u);	// whole lines only
	close(sv[0]);
	close(sv[1]);
}

} // namespace
