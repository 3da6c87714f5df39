// SPDX-License-Identifier: MIT
// What the driver's answer to MEMISLOCKED means for one erase block.
#include "mtd/protect.h"
#include "temp_file.h"

#include <gtest/gtest.h>

namespace {

TEST(Protect, WhatAnAnswerMeans)
{
	const struct {
		int rc;
		enum block_protection want;
	} cases[] = {
		{ 0, PROTECT_NONE },
		{ 1, PROTECT_LOCKED },
		{ 2, PROTECT_LOCKED },	// any positive answer is a lock
		{ -1, PROTECT_UNKNOWN },	// EOPNOTSUPP, ENOTTY, EINVAL, EIO...
		{ -95, PROTECT_UNKNOWN },
	};
	for (auto &c : cases)
		EXPECT_EQ(protection_of(c.rc), c.want) << c.rc;
}

// A file answers ENOTTY, as a driver without lock support answers
// EOPNOTSUPP: the run goes on.
TEST(Protect, NoAnswerLetsTheRunGoOn)
{
	temp_file t;
	struct mtd_info_user info = {};
	int status;

	make_temp(&t, "not a device");
	info.size = 1 << 20;
	info.erasesize = 1 << 16;
	std::string err = stderr_of_child([&] {
		refuse_locked_or_exit(t.fd, "/dev/mtd9", "Rimage", &info);
		_exit(7);
	}, &status);
	EXPECT_EQ(err, "");
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
	drop_temp(&t);
}

} // namespace
