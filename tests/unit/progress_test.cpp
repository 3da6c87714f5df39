// SPDX-License-Identifier: MIT
// The progress lines a program reads, and that each goes out as it is
// made.
#include "mtd/progress.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string line(enum progress_phase phase, uint64_t done, uint64_t total)
{
	char buf[64];
	int n = progress_line(buf, sizeof buf, phase, done, total);

	return n < 0 ? "(too long)" : std::string(buf, (size_t)n);
}

TEST(Progress, Lines)
{
	EXPECT_EQ(line(PROGRESS_ERASE, 1, 32), "erase 1 32\n");
	EXPECT_EQ(line(PROGRESS_WRITE, 0, 3145828), "write 0 3145828\n");
	EXPECT_EQ(line(PROGRESS_VERIFY, 2147483647, 2147483647), "verify 2147483647 2147483647\n");
	EXPECT_EQ(line(PROGRESS_ERASE, UINT64_MAX, UINT64_MAX),
		  "erase 18446744073709551615 18446744073709551615\n");
	// "erase 1 2\n" and its terminator take 11 bytes.
	char small[11];
	EXPECT_EQ(progress_line(small, sizeof small, PROGRESS_ERASE, 1, 2), 10);
	EXPECT_EQ(progress_line(small, sizeof small - 1, PROGRESS_ERASE, 1, 2), -1);
}

TEST(Progress, EachLineIsWrittenAtOnce)
{
	int fds[2];
	char buf[256];

	ASSERT_EQ(pipe(fds), 0);
	report_progress(-1, PROGRESS_ERASE, 1, 2);	// no descriptor: nothing
	report_progress(fds[1], PROGRESS_ERASE, 1, 2);
	ssize_t n = read(fds[0], buf, sizeof buf);	// there before the next
	EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "erase 1 2\n");
	report_progress(fds[1], PROGRESS_VERIFY, 65536, 65536);
	report_progress(-1, PROGRESS_WRITE, 1, 1);
	close(fds[1]);
	n = read(fds[0], buf, sizeof buf);
	EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "verify 65536 65536\n");
	close(fds[0]);
}

} // namespace
