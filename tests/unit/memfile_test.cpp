// SPDX-License-Identifier: MIT
// Standard input held in memory: where an image ends by its header, when
// it is cut short, and what holding a stream gives.
#include "memfile.h"
#include "temp_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string le32(int32_t v)
{
	unsigned char b[4];
	put_le32(b, v);
	return std::string((const char *)b, 4);
}

struct image_header header(int32_t p1, int32_t p2, int32_t k, int32_t r, int32_t c)
{
	return { 0, p1, p2, k, r, c };
}

int64_t end_of(int32_t p1, int32_t p2, int32_t k, int32_t r, int32_t c)
{
	struct image_header h = header(p1, p2, k, r, c);

	return image_end(&h);
}

TEST(Memfile, ImageEnd)
{
	EXPECT_EQ(end_of(0, 0, 0, 0, 0), 24);
	EXPECT_EQ(end_of(16, 32, 100, 200, 30), 72 + 330);
	EXPECT_EQ(end_of(0, 0, -1, 200, 30), -1);
	EXPECT_EQ(end_of(0, 0, 1, -200, 30), -1);
	EXPECT_EQ(end_of(0, 0, 1, 2, INT32_MIN), -1);
	// Right at the limit, and one past it.
	EXPECT_EQ(end_of(0, 0, INT32_MAX - 24, 0, 0), INT32_MAX);
	EXPECT_EQ(end_of(0, 0, INT32_MAX - 24, 1, 0), -1);
	EXPECT_EQ(end_of(0, 0, INT32_MAX, INT32_MAX, INT32_MAX), -1);
}

TEST(Memfile, CutShort)
{
	const struct image_header h = header(16, 32, 100, 200, 30);
	const struct image_header negative = header(0, 0, -100, 200, 30);
	const struct {
		enum image_verdict rc;
		const struct image_header *h;
		int64_t size;
		bool cut;
	} cases[] = {
		{ IMAGE_OK, &h, 402, false },
		{ IMAGE_OK, &h, 403, false },	// what follows is not read
		{ IMAGE_OK, &h, 401, true },	// the last byte of Cimage missing
		{ IMAGE_OK, &h, 72, true },
		{ IMAGE_SHORT_HEADER, &h, 5, true },
		{ IMAGE_SHORT_TABLE, &h, 70, true },
		// The component checks speak for these, as for a file.
		{ IMAGE_OK, &negative, 24, false },
		{ IMAGE_SEEK_ERROR, &h, 40, false },
		{ IMAGE_READ_ERROR, &h, 0, false },
	};
	for (auto &c : cases)
		EXPECT_EQ(image_cut_short(c.rc, c.h, c.size), c.cut)
			<< "verdict " << c.rc << " size " << c.size;
}

// hold_stream() on a pipe that carries bytes and is closed.
enum hold_result hold_pipe(const std::string &bytes, int *held, int64_t *size)
{
	int fds[2];

	if (pipe(fds) != 0)
		return HOLD_READ_ERROR;
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		_exit(write(fds[1], bytes.data(), bytes.size()) == (ssize_t)bytes.size() ? 0 : 1);
	}
	close(fds[1]);
	enum hold_result r = hold_stream(fds[0], held, size);
	close(fds[0]);
	int status;
	waitpid(pid, &status, 0);
	EXPECT_EQ(status, 0);
	return r;
}

std::string image(int32_t k, int32_t r, int32_t c, size_t data)
{
	return le32(7) + le32(0) + le32(0) + le32(k) + le32(r) + le32(c) +
	       std::string(data, 'd');
}

TEST(Memfile, HoldsAPipeWholeAndSealed)
{
	// More than a pipe holds at once, so the copy goes round its loop.
	std::string bytes = image(100000, 200000, 30, 300030);
	int held = -1;
	int64_t size = -1;
	struct stat st;

	ASSERT_EQ(hold_pipe(bytes, &held, &size), HOLD_OK);
	EXPECT_EQ(size, (int64_t)bytes.size());
	EXPECT_EQ(file_contents(held), bytes);
	EXPECT_EQ(lseek(held, 0, SEEK_CUR), 0);
	ASSERT_EQ(fstat(held, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_size, (off_t)bytes.size());
	EXPECT_LT(pwrite(held, "x", 1, 0), 0);	// sealed against writes
	EXPECT_EQ(ftruncate(held, 0), -1);
	EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0);
	close(held);
}

TEST(Memfile, CutShortStreamsAreHeldAndSaidSo)
{
	const struct {
		std::string bytes;
		enum hold_result want;
	} cases[] = {
		{ image(1, 2, 3, 6), HOLD_OK },
		{ image(1, 2, 3, 5), HOLD_CUT_SHORT },
		{ image(0, 0, 0, 0), HOLD_OK },
		{ image(0, 0, 0, 0).substr(0, 23), HOLD_CUT_SHORT },
		{ image(0, 0, 0, 0).substr(0, 5), HOLD_CUT_SHORT },
		{ "", HOLD_CUT_SHORT },
		{ image(-1, 2, 3, 0), HOLD_OK },	// refused later, as a file is
	};
	for (auto &c : cases) {
		int held = -1;
		int64_t size = -1;

		EXPECT_EQ(hold_pipe(c.bytes, &held, &size), c.want) << c.bytes.size() << " bytes";
		EXPECT_EQ(size, (int64_t)c.bytes.size());
		EXPECT_EQ(file_contents(held), c.bytes);
		close(held);
	}
}

TEST(Memfile, StreamNeed)
{
	const struct {
		const char *what;
		struct image_header h;
		enum stream_stage stage;
		int64_t need;
	} cases[] = {
		{ "the header words first", header(0, 0, 0, 0, 0), STREAM_NOTHING, 12 },
		{ "then the table", header(16, 32, 0, 0, 0), STREAM_HEADER, 12 + 48 + 12 },
		{ "a table offset out of range: no more", header(-100, 0, 0, 0, 0), STREAM_HEADER, 12 },
		{ "a prefix area past the limit: no more", header(INT32_MAX - 12, 1, 0, 0, 0),
		  STREAM_HEADER, 12 },
		{ "then the components", header(16, 32, 100, 200, 30), STREAM_TABLE, 72 + 330 },
		{ "no components", header(0, 0, 0, 0, 0), STREAM_TABLE, 24 },
		{ "up to a negative length", header(0, 0, 100, -1, 30), STREAM_TABLE, 124 },
		{ "a negative first length", header(0, 0, -100, 200, 30), STREAM_TABLE, 24 },
		{ "up to one past the limit", header(0, 0, 1000, INT32_MAX - 1000, 5), STREAM_TABLE,
		  1024 },
		{ "right at the limit", header(0, 0, INT32_MAX - 24, 0, 0), STREAM_TABLE, INT32_MAX },
	};
	for (const auto &c : cases)
		EXPECT_EQ(stream_need(&c.h, c.stage), c.need) << c.what;
}

// What follows the image on the stream is left there, endless or not.
TEST(Memfile, ReadsNoFurtherThanTheImage)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	std::string img = image(1, 2, 3, 6);
	pid_t pid = fork();
	if (pid == 0) {
		close(fds[0]);
		std::string more(4096, 'z');
		if (write(fds[1], img.data(), img.size()) != (ssize_t)img.size())
			_exit(1);
		for (;;)
			if (write(fds[1], more.data(), more.size()) < 0)
				_exit(0);
	}
	close(fds[1]);
	int held = -1;
	int64_t size = -1;
	EXPECT_EQ(hold_stream(fds[0], &held, &size), HOLD_OK);
	EXPECT_EQ(size, (int64_t)img.size());
	EXPECT_EQ(file_contents(held), img);
	char next;
	EXPECT_EQ(read(fds[0], &next, 1), 1);	// the rest is still there
	EXPECT_EQ(next, 'z');
	close(held);
	close(fds[0]);
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

TEST(Memfile, RefusesATerminal)
{
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0)
		GTEST_SKIP() << "no pseudo-terminal: " << strerror(errno);
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(tty, 0);
	int held = -1;
	int64_t size;
	EXPECT_EQ(hold_stream(tty, &held, &size), HOLD_TERMINAL);
	EXPECT_EQ(held, -1);
	close(tty);
	close(master);
}

TEST(Memfile, ReadErrorAndNoMemory)
{
	int held = -1;
	int64_t size;

	// A directory can't be read.
	int fd = open("/", O_RDONLY | O_DIRECTORY);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(hold_stream(fd, &held, &size), HOLD_READ_ERROR);
	EXPECT_EQ(errno, EISDIR);
	close(fd);
	// A limit on file sizes stops the memory file taking more: EFBIG, and
	// SIGXFSZ does not end the process.
	int status;
	std::string err = stderr_of_child([] {
		struct rlimit lim = { 1024, 1024 };
		int held = -1;
		int64_t size;
		std::string bytes = image(3000, 0, 0, 3000);

		setrlimit(RLIMIT_FSIZE, &lim);
		enum hold_result r = hold_pipe(bytes, &held, &size);
		fprintf(stderr, "%d %s", r, strerror(errno));
		_exit(signal(SIGXFSZ, SIG_DFL) == SIG_DFL ? 0 : 3);
	}, &status);
	EXPECT_EQ(err, std::to_string(HOLD_NO_MEMORY) + " " + strerror(EFBIG));
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
