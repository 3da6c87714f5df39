// SPDX-License-Identifier: MIT
// The lines of sysfs files and the names of its entries.
#include "sysfs.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

namespace {

// Feeds text lines and entry names to the sysfs parsers and checks what they accept and refuse. A
// line may lack its newline, but a stray character, an extra field or a number out of range makes
// the parser return false.
TEST(Sysfs, Lines)
{
	// Neither start value is an expected result, so a parser that returned true without storing
	// would fail the check that follows.
	long long v = -5;
	dev_t d = 0;

	EXPECT_TRUE(parse_number_line("131072\n", &v));
	EXPECT_EQ(v, 131072);
	EXPECT_TRUE(parse_number_line("0", &v));
	EXPECT_EQ(v, 0);
	EXPECT_FALSE(parse_number_line("", &v));
	EXPECT_FALSE(parse_number_line("12x\n", &v));
	EXPECT_FALSE(parse_number_line("99999999999999999999\n", &v));
	EXPECT_TRUE(parse_dev_line("31:2\n", &d));
	EXPECT_EQ(d, makedev(31, 2));
	EXPECT_TRUE(parse_dev_line("259:1048575", &d));
	EXPECT_EQ(d, makedev(259, 1048575));
	EXPECT_FALSE(parse_dev_line("31\n", &d));
	EXPECT_FALSE(parse_dev_line("31:2:3\n", &d));
	EXPECT_FALSE(parse_dev_line("a:b\n", &d));
	EXPECT_FALSE(parse_dev_line("-1:2\n", &d));
	EXPECT_FALSE(parse_dev_line("31: 2\n", &d));
	EXPECT_FALSE(parse_dev_line("4294967296:0\n", &d));
	EXPECT_EQ(d, makedev(259, 1048575));	// untouched by the failures
}

// -1 is the answer for a name that isn't the prefix followed by digits alone, which leaves 0 free
// as a real number. 2147483648, one past INT_MAX, gets -1 too.
TEST(Sysfs, NumberedNames)
{
	EXPECT_EQ(name_number("mtd12", "mtd"), 12);
	EXPECT_EQ(name_number("mtd0", "mtd"), 0);
	EXPECT_EQ(name_number("ubi3", "ubi"), 3);
	EXPECT_EQ(name_number("mtd1ro", "mtd"), -1);
	EXPECT_EQ(name_number("ubi0_1", "ubi"), -1);	// a volume
	EXPECT_EQ(name_number("mtd", "mtd"), -1);
	EXPECT_EQ(name_number("mtd-1", "mtd"), -1);
	EXPECT_EQ(name_number("mtd 1", "mtd"), -1);
	EXPECT_EQ(name_number("xmtd1", "mtd"), -1);
	EXPECT_EQ(name_number("mtd2147483648", "mtd"), -1);
	EXPECT_EQ(name_number("mtd2147483647", "mtd"), 2147483647);
}

} // namespace
