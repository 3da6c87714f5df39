// SPDX-License-Identifier: MIT
#include "image.h"
#include "temp_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks how a firmware image is laid out, read, judged and reported, with expected values worked
// out by hand. Small builders make either the raw bytes of an image or a header struct already
// filled in, so the arithmetic can be tried without a file and the reader with one. The layout and
// check tests come first, then reading from temporary files, pipes and a directory, then the
// printed refusals. The last tests join these steps: they place a component again from a fresh
// read and judge it against the file's current size. Files and descriptors belong to the test that
// made them, and it drops them itself.
std::string le32(int32_t v)
{
	unsigned char b[4];
	put_le32(b, v);
	// The length is given because the bytes may hold zeros: le32(1) would end after one byte as a
	// C string.
	return std::string((const char *)b, 4);
}

// word0, prefix lengths, prefix area of P bytes, the length table.
std::string image_bytes(int32_t p1, int32_t p2, int32_t k, int32_t r, int32_t c)
{
	// Only p1 and p2 size the filler, so both must be zero or more; a negative sum would turn into
	// a huge size_t. Tests that need negative or oversized prefix lengths join le32 words by hand
	// instead. The component lengths are just stored and may be anything, and no component data
	// follows the table.
	return le32(0x12345678) + le32(p1) + le32(p2) +
	       std::string((size_t)p1 + (size_t)p2, 'p') + le32(k) + le32(r) + le32(c);
}

struct image_header header(int32_t p1, int32_t p2, int32_t k, int32_t r, int32_t c)
{
	return { 0, p1, p2, k, r, c };
}

TEST(Le32, LittleEndianTwosComplement)
{
	// Three words in a row: one with four different bytes to show the order, then the two signed
	// edges, -1 and INT32_MIN.
	const unsigned char b[] = { 0x04, 0x03, 0x02, 0x01, 0xff, 0xff, 0xff, 0xff,
				    0x00, 0x00, 0x00, 0x80 };
	EXPECT_EQ(get_le32(b), 0x01020304);
	EXPECT_EQ(get_le32(b + 4), -1);
	EXPECT_EQ(get_le32(b + 8), INT32_MIN);

	unsigned char out[4];
	put_le32(out, INT32_MIN);
	EXPECT_EQ(memcmp(out, b + 8, 4), 0);
}

TEST(Layout, WorkedExample)
{
	// The table follows 12 header bytes and 16 + 32 of prefix, at 60. It takes 12 bytes itself, so
	// Kimage starts at 72, Rimage at 72 + 100 = 172 and Cimage at 172 + 200 = 372, ending at 402.
	struct image_header h = header(16, 32, 100, 200, 30);

	EXPECT_EQ(table_offset(16, 32), 60);
	EXPECT_EQ(data_start(&h), 72);
	const struct { enum partition part; int64_t offset; int32_t len; } want[] = {
		{ KIMAGE, 72, 100 }, { RIMAGE, 172, 200 },
		{ DIMAGE, 172, 200 }, { CIMAGE, 372, 30 },
	};
	for (auto w : want) {
		struct component c = select_component(&h, w.part);
		EXPECT_EQ(c.offset, w.offset) << partition_names[w.part];
		EXPECT_EQ(c.len, w.len) << partition_names[w.part];
		EXPECT_EQ(check_component(&h, w.part, 402), IMAGE_OK);
	}
	// One byte less than the 402 needed is refused, so the end is compared exactly.
	EXPECT_NE(check_component(&h, CIMAGE, 401), IMAGE_OK);
}

TEST(Layout, TableOffsetNeverWraps)
{
	// The offset is 12 + p1 + p2, and -1 stands for a result outside 0 to INT32_MAX. The sum has
	// to be judged before it is narrowed: the two cases that wrap would otherwise give small
	// offsets that look valid.
	const struct { int32_t p1, p2; int64_t want; } cases[] = {
		{ 0, 0, 12 },
		{ -12, 0, 0 },
		{ -13, 0, -1 },
		{ INT32_MAX - 12, 0, INT32_MAX },
		{ INT32_MAX - 11, 0, -1 },
		{ INT32_MAX, INT32_MAX, -1 },	// wraps to 10 in 32 bits
		{ INT32_MIN, INT32_MIN, -1 },	// wraps to 12 in 32 bits
		{ INT32_MAX, INT32_MIN, 11 },
	};
	for (auto c : cases)
		EXPECT_EQ(table_offset(c.p1, c.p2), c.want) << c.p1 << " + " << c.p2;
}

TEST(Selection, ExactNamesInOrder)
{
	const struct { const char *name; enum partition part; } names[] = {
		{ "Kimage", KIMAGE }, { "Rimage", RIMAGE }, { "Dimage", DIMAGE }, { "Cimage", CIMAGE },
	};
	for (auto n : names) {
		// Starts from a partition other than the expected one, so a lookup that returns true
		// without storing its answer fails.
		enum partition part = CIMAGE == n.part ? KIMAGE : CIMAGE;
		EXPECT_TRUE(partition_of_name(n.name, &part)) << n.name;
		EXPECT_EQ(part, n.part) << n.name;
	}
	for (const char *bad : { "kimage", "KIMAGE", "Kimage2", "Kimag", "", " Kimage" }) {
		// A failed lookup must leave the caller's value as it was.
		enum partition part = RIMAGE;
		EXPECT_FALSE(partition_of_name(bad, &part)) << bad;
		EXPECT_EQ(part, RIMAGE) << bad;
	}

	char key[SEARCH_KEY_SIZE];
	search_key(DIMAGE, key);
	EXPECT_STREQ(key, "\"Dimage\"");
}

TEST(Selection, DimageTakesRimageBytes)
{
	// Rimage is empty and Cimage is not, so a Dimage wrongly mapped to Cimage's length would show
	// 5.
	struct image_header h = header(0, 0, 10, 0, 5);

	EXPECT_EQ(select_component(&h, DIMAGE).len, 0);	// cimage_len is not used
	EXPECT_EQ(select_component(&h, DIMAGE).offset, select_component(&h, RIMAGE).offset);
}

TEST(Check, RefusesWhatDoesNotLieInsideTheImage)
{
	// With no prefix the data starts at 24, so lengths 10, 20 and 30 put Cimage at 54 to 84: a
	// size of 83 fails and 84 passes. The INT64_MAX sizes leave the 2 GiB limit as the only ground
	// for refusal. INT32_MAX - 24 is the longest Kimage that still ends on that limit.
	const struct {
		struct image_header h;
		enum partition part;
		int64_t size;
		const char *why;
	} cases[] = {
		{ header(0, 0, -1, 5, 5), KIMAGE, 1000, "has a negative length" },
		{ header(0, 0, -100, 50, 5), RIMAGE, 1000, "follows a component of negative length" },
		{ header(0, 0, -100, 50, 5), DIMAGE, 1000, "follows a component of negative length" },
		{ header(0, 0, 10, -5, 5), CIMAGE, 1000, "follows a component of negative length" },
		{ header(0, 0, 10, 20, 30), CIMAGE, 83, "extends beyond the end of the file" },
		{ header(0, 0, INT32_MAX, 1, 1), RIMAGE, INT64_MAX, "lies beyond the 2 GiB limit" },
		{ header(INT32_MAX - 12, 0, 1, 1, 1), KIMAGE, INT64_MAX, "lies beyond the 2 GiB limit" },
		{ header(0, 0, 10, 20, 30), CIMAGE, 84, nullptr },
		{ header(0, 0, 10, -5, 5), KIMAGE, 1000, nullptr },	// later lengths don't matter
		{ header(0, 0, INT32_MAX - 24, 0, 0), KIMAGE, INT32_MAX, nullptr },
	};
	for (auto &c : cases) {
		const char *why = verdict_text(check_component(&c.h, c.part, c.size));
		if (c.why)
			EXPECT_STREQ(why, c.why) << partition_names[c.part];
		else
			EXPECT_EQ(why, nullptr) << partition_names[c.part] << ": " << why;
	}
}

TEST(Reader, ReadsPrefixLengthsAndTable)
{
	temp_file t;
	// A fatal failure inside make_temp only returns from make_temp; the wrapper is what ends this
	// test too.
	ASSERT_NO_FATAL_FAILURE(make_temp(&t, image_bytes(16, 32, 100, 200, 30)));
	struct image_header h = {};

	EXPECT_EQ(read_image_header(t.fd, &h), IMAGE_OK);
	EXPECT_EQ(h.prefix_len1, 16);
	EXPECT_EQ(h.prefix_len2, 32);
	EXPECT_EQ(h.kimage_len, 100);
	EXPECT_EQ(h.rimage_len, 200);
	EXPECT_EQ(h.cimage_len, 30);
	drop_temp(&t);
}

TEST(Reader, ShortOrUnreadableImages)
{
	// 24 bytes with no prefix: 12 of header, 12 of table. Cuts at 11, 12 and 23 fall on either
	// side of those borders.
	std::string whole = image_bytes(0, 0, 1, 2, 3);
	// Prefix lengths that give no valid table offset, such as -13, count as a seek error. A length
	// of 1000 gives a valid offset past the end, where the seek works and the read finds nothing,
	// hence a short table.
	const struct { std::string bytes; int want; } cases[] = {
		{ "", IMAGE_SHORT_HEADER },
		{ whole.substr(0, 11), IMAGE_SHORT_HEADER },
		{ whole.substr(0, 12), IMAGE_SHORT_TABLE },
		{ whole.substr(0, 23), IMAGE_SHORT_TABLE },
		{ whole, IMAGE_OK },
		{ le32(0) + le32(-13) + le32(0) + std::string(20, 0), IMAGE_SEEK_ERROR },
		{ le32(0) + le32(INT32_MAX) + le32(INT32_MAX) + std::string(20, 0), IMAGE_SEEK_ERROR },
		{ le32(0) + le32(1000) + le32(0) + std::string(20, 0), IMAGE_SHORT_TABLE },
	};
	for (auto &c : cases) {
		temp_file t;
		ASSERT_NO_FATAL_FAILURE(make_temp(&t, c.bytes));
		struct image_header h;
		EXPECT_EQ(read_image_header(t.fd, &h), c.want) << c.bytes.size() << " bytes";
		drop_temp(&t);
	}
}

TEST(Reader, PipeCannotSeekAndDirectoryCannotBeRead)
{
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	struct image_header h;
	// The pipe is empty and its write end is open, so a read would block forever. The seek has to
	// fail before anything is read.
	EXPECT_EQ(read_image_header(p[0], &h), IMAGE_SEEK_ERROR);
	close(p[0]);
	close(p[1]);

	// A directory opens read-only and can be positioned, but read() on it fails with EISDIR, which
	// reaches the read error.
	int dir = open("/", O_RDONLY);
	ASSERT_GE(dir, 0);
	EXPECT_EQ(read_image_header(dir, &h), IMAGE_READ_ERROR);
	close(dir);
}

TEST(Writer, EncodesTheReaderLayout)
{
	// The negative length shows that encoding stores values as they are and leaves judging them to
	// the checks.
	struct image_header h = { 7, 16, 32, 100, 200, -30 };
	unsigned char hdr[12], table[12];

	encode_header(&h, hdr);
	encode_table(&h, table);
	EXPECT_EQ(std::string((char *)hdr, 12), le32(7) + le32(16) + le32(32));
	EXPECT_EQ(std::string((char *)table, 12), le32(100) + le32(200) + le32(-30));
}

TEST(Verdict, Texts)
{
	EXPECT_EQ(verdict_text(IMAGE_OK), nullptr);
	EXPECT_STREQ(verdict_text(IMAGE_SEEK_ERROR), "lseek error");
	EXPECT_STREQ(verdict_text(IMAGE_READ_ERROR), "read error");
	EXPECT_STREQ(verdict_text(IMAGE_SHORT_HEADER), "too short for its header");
	EXPECT_STREQ(verdict_text(IMAGE_SHORT_TABLE), "too short for its length table");
}

// The refusal's form is the verdict's own: the read's error, the header's
// words, or the component's with the partition's name.
TEST(Refusal, EachVerdictInItsForm)
{
	// EISDIR is passed in each case but shows up only in the read error's text; the seek error
	// doesn't print it.
	const struct { enum image_verdict verdict; bool of_header; const char *text; } cases[] = {
		{ IMAGE_READ_ERROR, true, "read error on f.img: Is a directory" },
		{ IMAGE_SEEK_ERROR, true, "bad image f.img: lseek error" },
		{ IMAGE_SHORT_HEADER, true, "bad image f.img: too short for its header" },
		{ IMAGE_SHORT_TABLE, true, "bad image f.img: too short for its length table" },
		{ IMAGE_NEGATIVE_LENGTH, false, "bad image f.img: Cimage has a negative length" },
		{ IMAGE_AFTER_NEGATIVE, false, "bad image f.img: Cimage follows a component of negative length" },
		{ IMAGE_PAST_LIMIT, false, "bad image f.img: Cimage lies beyond the 2 GiB limit" },
		{ IMAGE_PAST_END, false, "bad image f.img: Cimage extends beyond the end of the file" },
	};
	for (auto c : cases) {
		char *text;
		size_t size;
		FILE *out = open_memstream(&text, &size);
		ASSERT_TRUE(out);
		print_refusal(out, c.verdict, "f.img", CIMAGE, EISDIR);
		// The stream must be closed before text is used: open_memstream sets the pointer only on a
		// flush or close. The buffer is then the caller's to free.
		fclose(out);
		EXPECT_STREQ(text, c.text) << c.verdict;
		free(text);
	}
	// Before a partition is chosen only the header's verdicts come.
	for (auto c : cases) {
		if (!c.of_header)
			continue;
		char *text;
		size_t size;
		FILE *out = open_memstream(&text, &size);
		ASSERT_TRUE(out);
		print_header_refusal(out, c.verdict, "f.img", EISDIR);
		fclose(out);
		EXPECT_STREQ(text, c.text) << c.verdict;
		free(text);
	}
}

// The header read again once the component was read: a table that still
// places the component where the run found it lets the run go on, any
// other change ends it. The run found Rimage's 20 bytes after Kimage's 10
// in an image with a prefix area of 4 bytes.
TEST(Recheck, ComponentMovedSinceTheRunBegan)
{
	const std::string data(60, 'd');
	// Offset 38 is 24 bytes of header and table, 4 of prefix and 10 of Kimage. A Kimage of 11 or a
	// prefix of 5 moves Rimage to 39 and ends the run, while prefixes of 2 + 2 still add up to 4
	// and change nothing.
	const struct component found = { 24 + 4 + 10, 20 };
	const struct { const char *what; std::string now; enum partition part; bool goes_on; } cases[] = {
		{ "unchanged", image_bytes(4, 0, 10, 20, 30) + data, RIMAGE, true },
		{ "a later length", image_bytes(4, 0, 10, 20, 7) + data, RIMAGE, true },
		{ "Dimage, the same bytes", image_bytes(4, 0, 10, 20, 30) + data, DIMAGE, true },
		{ "an earlier length", image_bytes(4, 0, 11, 20, 30) + data, RIMAGE, false },
		{ "its own length", image_bytes(4, 0, 10, 21, 30) + data, RIMAGE, false },
		{ "the prefix area", image_bytes(2, 2, 10, 20, 30) + data, RIMAGE, true },
		{ "the prefix area grown", image_bytes(4, 1, 10, 20, 30) + data, RIMAGE, false },
		{ "another partition's place", image_bytes(4, 0, 10, 20, 30) + data, CIMAGE, false },
		{ "cut inside the table", image_bytes(4, 0, 10, 20, 30).substr(0, 22), RIMAGE, false },
		{ "cut inside the header", std::string(6, 'h'), RIMAGE, false },
	};
	for (auto &c : cases) {
		temp_file t;
		ASSERT_NO_FATAL_FAILURE(make_temp(&t, c.now));
		EXPECT_EQ(component_still_at(t.fd, c.part, found), c.goes_on) << c.what;
		drop_temp(&t);
	}
}

// A zero length is decided before anything else, as fwinstall's main
// does: even after a negative Kimage, or on a descriptor with no size.
TEST(Verdict, ZeroLengthBeforeChecks)
{
	const struct image_header h = { 0, 0, 0, -100, 0, 30 };
	struct component c;
	temp_file t;
	int p[2];

	ASSERT_NO_FATAL_FAILURE(make_temp(&t, std::string(40, 'x')));
	EXPECT_EQ(install_verdict(t.fd, &h, RIMAGE, &c), IMAGE_OK);
	// The component is filled in for an empty partition too, so a caller can tell from len that
	// there is nothing to install.
	EXPECT_EQ(c.len, 0);
	EXPECT_EQ(install_verdict(t.fd, &h, DIMAGE, &c), IMAGE_OK);
	EXPECT_STREQ(verdict_text(install_verdict(t.fd, &h, KIMAGE, &c)), "has a negative length");
	EXPECT_STREQ(verdict_text(install_verdict(t.fd, &h, CIMAGE, &c)),
		     "follows a component of negative length");

	ASSERT_EQ(pipe(p), 0);
	EXPECT_EQ(install_verdict(p[0], &h, RIMAGE, &c), IMAGE_OK);
	// The same header gave the negative-length verdict on a file, so for a component that isn't
	// empty the size is sought before the lengths are judged.
	EXPECT_STREQ(verdict_text(install_verdict(p[0], &h, CIMAGE, &c)), "lseek error");
	close(p[0]);
	close(p[1]);
	drop_temp(&t);
}

// The size used is the file's, taken at the time of the check.
TEST(Verdict, SizeIsTheFilesEnd)
{
	const struct image_header h = { 0, 0, 0, 10, 20, 30 };
	struct component c;
	temp_file t;

	// Cimage runs from 54 to 84, so 83 bytes are one short, while Rimage, ending at 54, fits.
	ASSERT_NO_FATAL_FAILURE(make_temp(&t, std::string(83, 'x')));
	EXPECT_EQ(install_verdict(t.fd, &h, RIMAGE, &c), IMAGE_OK);
	EXPECT_EQ(c.offset, 34);
	EXPECT_EQ(c.len, 20);
	EXPECT_STREQ(verdict_text(install_verdict(t.fd, &h, CIMAGE, &c)), "extends beyond the end of the file");
	// This byte has to extend the file, not overwrite its start: only at 84 bytes does Cimage fit.
	ASSERT_EQ(write(t.fd, "x", 1), 1);
	EXPECT_EQ(install_verdict(t.fd, &h, CIMAGE, &c), IMAGE_OK);
	drop_temp(&t);
}

} // namespace
