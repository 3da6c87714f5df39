// SPDX-License-Identifier: MIT
#include "mtd/lookup.h"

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


// After a device is removed, the numbers in the listing have a gap: the
// number is the line's own, not its position.
TEST(Listing, NumberComesFromTheMtdField)
{
	const struct { const char *listing; const char *key; int want; } cases[] = {
		{ "mtd0: 0 0 \"boot\"\nmtd2: 0 0 \"Kimage\"\nmtd3: 0 0 \"Rimage\"\n", "\"Rimage\"", 3 },
		{ "mtd0: 0 0 \"boot\"\nmtd2: 0 0 \"Kimage\"\nmtd3: 0 0 \"Rimage\"\n", "\"Kimage\"", 2 },
		{ "mtd17: 0 0 \"Cimage\"\n", "\"Cimage\"", 17 },
		{ "mtd2147483647: 0 0 \"Cimage\"\n", "\"Cimage\"", 2147483647 },
		// No leading mtdN: field: the line count.
		{ "boot \"x\"\n  mtd5: 0 0 \"Cimage\"\n", "\"Cimage\"", 1 },
		{ "mtd: 0 0 \"x\"\nmtd5 0 0 \"Cimage\"\n", "\"Cimage\"", 1 },
		{ "mtdx5: \"x\"\nmtd-1: 0 0 \"Cimage\"\n", "\"Cimage\"", 1 },
		{ "mtd0: \"x\"\nmtd2147483648: 0 0 \"Cimage\"\n", "\"Cimage\"", 1 },
		{ "mtd0: \"x\"\nmtd00000000001: 0 0 \"Cimage\"\n", "\"Cimage\"", 1 },
		{ "mtd0: \"x\"\nMTD4: 0 0 \"Cimage\"\n", "\"Cimage\"", 1 },
		// The first match wins, whatever its number.
		{ "mtd7: 0 0 \"Rimage\"\nmtd1: 0 0 \"Rimage\"\n", "\"Rimage\"", 7 },
	};
	for (auto &c : cases)
		EXPECT_EQ(scan(header_line + std::string(c.listing), c.key), c.want) << c.listing;
}

TEST(Listing, HeaderWithAnMtdFieldIsStillNoDevice)
{
	EXPECT_EQ(scan("mtd4: \"Kimage\"\nmtd0: 0 0 \"Kimage\"\n", "\"Kimage\""), -1);
}

// The field is read before a long line's start leaves the buffer.
TEST(Listing, LongLineKeepsItsNumber)
{
	std::string pad(150, 'x');
	std::string listing = header_line + device(0, "a") + device(5, pad.c_str()) +
			      "mtd9: 0 0 \"" + pad + "\" \"Rimage\"\n";
	EXPECT_EQ(scan(listing, "\"Rimage\""), 9);
	EXPECT_EQ(scan(header_line + device(0, "a") + device(42, (pad + "\" \"Kimage").c_str()),
		       "\"Kimage\""), 42);
}

} // namespace
