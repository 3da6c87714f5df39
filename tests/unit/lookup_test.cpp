#include "mtd/mtd.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace {

const char header_line[] = "dev:    size   erasesize  name\n";

std::string device(int n, const char *label)
{
	return "mtd" + std::to_string(n) + ": 00400000 00040000 \"" + label + "\"\n";
}

int scan(const std::string &listing, const char *key)
{
	FILE *f = fmemopen((void *)listing.data(), listing.size(), "r");
	if (!f)	// fmemopen refuses a zero-sized buffer
		f = fopen("/dev/null", "r");
	int index = scan_mtd_listing(f, key);
	fclose(f);
	return index;
}

TEST(Listing, FindsEachLabelByDeviceNumber)
{
	std::string listing = header_line + device(0, "Kimage") +
			      device(1, "Rimage") + device(2, "Cimage");

	EXPECT_EQ(scan(listing, "\"Kimage\""), 0);
	EXPECT_EQ(scan(listing, "\"Rimage\""), 1);
	EXPECT_EQ(scan(listing, "\"Cimage\""), 2);
	EXPECT_EQ(scan(listing, "\"Dimage\""), -1);
}

TEST(Listing, QuotesKeepDecoysOut)
{
	std::string listing = header_line + device(0, "Kimage2") + device(1, "myKimage") +
			      device(2, "Kimage");
	EXPECT_EQ(scan(listing, "\"Kimage\""), 2);
}

TEST(Listing, FirstOfDuplicateLabelsWins)
{
	std::string listing = header_line + device(0, "boot") + device(1, "Rimage") +
			      device(2, "Rimage");
	EXPECT_EQ(scan(listing, "\"Rimage\""), 1);
}

TEST(Listing, EmptyOrHeaderOnlyOrHeaderMatch)
{
	EXPECT_EQ(scan("", "\"Kimage\""), -1);
	EXPECT_EQ(scan(header_line, "\"Kimage\""), -1);
	// A match on the header line is no device.
	EXPECT_EQ(scan("dev: \"Kimage\"\n" + device(0, "Kimage"), "\"Kimage\""), -1);
}

TEST(Listing, LongLinesCountOnce)
{
	std::string long_label(200, 'x');
	std::string listing = header_line + device(0, long_label.c_str()) +
			      device(1, "Kimage");
	EXPECT_EQ(scan(listing, "\"Kimage\""), 1);

	// The key straddles every possible cut of the line buffer.
	for (size_t pad = 50; pad < 140; pad++) {
		std::string line = std::string(pad, 'y') + "\"Rimage\"\n";
		EXPECT_EQ(scan(header_line + device(0, "a") + line, "\"Rimage\""), 1) << pad;
	}
}

TEST(Listing, LastLineWithoutLineFeed)
{
	std::string listing = header_line + device(0, "a") + "mtd1: 0 0 \"Cimage\"";
	EXPECT_EQ(scan(listing, "\"Cimage\""), 1);
}

} // namespace
