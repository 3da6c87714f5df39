// SPDX-License-Identifier: MIT
#include "image.h"
#include "io.h"
#include "temp_file.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

std::string le32(int32_t v)
{
	// The length is given as 4 because the encoded bytes may hold zeros, which would end a C
	// string early.
	unsigned char b[4];
	put_le32(b, v);
	return std::string((const char *)b, 4);
}

// word0, prefix lengths, prefix area of P bytes, the length table.
std::string image_bytes(int32_t p1, int32_t p2, int32_t k, int32_t r, int32_t c)
{
	// Both lengths are cast to size_t, so a negative total would ask for a huge string; tests with
	// a negative prefix length put their bytes together by hand.
	return le32(0x12345678) + le32(p1) + le32(p2) +
	       std::string((size_t)p1 + (size_t)p2, 'p') + le32(k) + le32(r) + le32(c);
}

// Lengths come in file order: two prefixes, then Kimage, Rimage and Cimage. Dimage has none of its
// own, as it shares Rimage's.
struct image_header header(int32_t p1, int32_t p2, int32_t k, int32_t r, int32_t c)
{
	return { 0, p1, p2, k, r, c };
}

TEST(Le32, LittleEndianTwosComplement)
{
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
	struct image_header h = header(16, 32, 100, 200, 30);

	// The table follows the 12 header bytes and both prefixes, 12 + 16 + 32 = 60, and the data
	// follows the 12-byte table at 72. Kimage then ends at 172, Rimage at 372 and Cimage at 402.
	EXPECT_EQ(table_offset(16, 32), 60);
	EXPECT_EQ(data_start(&h), 72);
	const struct { int part; int64_t offset; int32_t len; } want[] = {
		{ KIMAGE, 72, 100 }, { RIMAGE, 172, 200 },
		{ DIMAGE, 172, 200 }, { CIMAGE, 372, 30 },
	};
	for (auto w : want) {
		struct component c = select_component(&h, w.part);
		EXPECT_EQ(c.offset, w.offset) << partition_names[w.part];
		EXPECT_EQ(c.len, w.len) << partition_names[w.part];
		EXPECT_EQ(check_component(&h, w.part, 402), IMAGE_OK);
	}
	// One byte less than the 402 that just sufficed cuts off the end of Cimage.
	EXPECT_NE(check_component(&h, CIMAGE, 401), IMAGE_OK);
}

TEST(Layout, TableOffsetNeverWraps)
{
	// The offset is 12 + p1 + p2, and -1 stands for a sum outside 0 to INT32_MAX. Only the sum is
	// judged, so a negative length can pass: INT32_MAX + INT32_MIN + 12 is 11.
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
	EXPECT_EQ(partition_index("Kimage"), KIMAGE);
	EXPECT_EQ(partition_index("Rimage"), RIMAGE);
	EXPECT_EQ(partition_index("Dimage"), DIMAGE);
	EXPECT_EQ(partition_index("Cimage"), CIMAGE);
	for (const char *bad : { "kimage", "KIMAGE", "Kimage2", "Kimag", "", " Kimage" })
		EXPECT_EQ(partition_index(bad), -1) << bad;

	char key[SEARCH_KEY_SIZE];
	// The quotes belong to the key, so that a longer label such as Kimage2 does not match in the
	// device listing.
	search_key(DIMAGE, key);
	EXPECT_STREQ(key, "\"Dimage\"");
}

TEST(Selection, DimageTakesRimageBytes)
{
	struct image_header h = header(0, 0, 10, 0, 5);

	EXPECT_EQ(select_component(&h, DIMAGE).len, 0);	// cimage_len is not used
	EXPECT_EQ(select_component(&h, DIMAGE).offset, select_component(&h, RIMAGE).offset);
}

TEST(Check, RefusesWhatDoesNotLieInsideTheImage)
{
	// Without prefixes the data starts at 24, so lengths 10, 20 and 30 end at 84: a size of 84
	// passes and 83 fails. INT64_MAX as the size leaves the 2 GiB limit as the only bound; a
	// Kimage of INT32_MAX - 24 ends exactly on it.
	const struct {
		struct image_header h;
		int part;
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
		// A component that passes has no text, so a null why in the table means acceptance.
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
	std::string whole = image_bytes(0, 0, 1, 2, 3);
	// The cuts fall one byte before the end of the header (11) and of the table (23), and between
	// them (12). A prefix of 1000 puts the table at 1012 in a 32-byte file: seeking there
	// succeeds, so it shows as a short table, not as a seek error.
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
	// Nothing is written and the write end stays open, so a reader that began with a plain read
	// would block here instead of reporting the seek error.
	int p[2];
	ASSERT_EQ(pipe(p), 0);
	struct image_header h;
	EXPECT_EQ(read_image_header(p[0], &h), IMAGE_SEEK_ERROR);
	close(p[0]);
	close(p[1]);

	// A directory opens read-only, but read on it fails, which must not be taken for a short file.
	int dir = open("/", O_RDONLY);
	ASSERT_GE(dir, 0);
	EXPECT_EQ(read_image_header(dir, &h), IMAGE_READ_ERROR);
	close(dir);
}

TEST(Writer, EncodesTheReaderLayout)
{
	// The encoders don't judge values: the negative length is written as it stands. The prefix
	// area belongs to neither 12-byte block.
	struct image_header h = { 7, 16, 32, 100, 200, -30 };
	unsigned char hdr[12], table[12];

	encode_header(&h, hdr);
	encode_table(&h, table);
	EXPECT_EQ(std::string((char *)hdr, 12), le32(7) + le32(16) + le32(32));
	EXPECT_EQ(std::string((char *)table, 12), le32(100) + le32(200) + le32(-30));
}

TEST(Change, SizeOrModificationTime)
{
	struct stat before = {};
	before.st_size = 1000;
	before.st_mtim = { 100, 5 };
	before.st_ctim = { 200, 7 };
	before.st_atim = { 300, 9 };
	struct stat after = before;

	EXPECT_FALSE(image_changed(&before, &after));
	after.st_atim = { 400, 0 };	// reading the image is no change
	after.st_ino = 99;
	EXPECT_FALSE(image_changed(&before, &after));
	// chmod, chown, ln and mv move only the change time
	after.st_ctim = { 201, 8 };
	after.st_mode = 0600;
	after.st_nlink = 2;
	EXPECT_FALSE(image_changed(&before, &after));
	// Each row changes one thing alone, the size, the seconds or the nanoseconds, and keeps the
	// original change time, so each must be enough by itself.
	const struct { off_t size; struct timespec mtim, ctim; } changes[] = {
		{ 999, { 100, 5 }, { 200, 7 } },
		{ 1000, { 101, 5 }, { 200, 7 } },
		{ 1000, { 100, 6 }, { 200, 7 } },
	};
	for (auto &c : changes) {
		// Starting again from the original drops the mode, link count and inode set above, leaving
		// the row's change as the only difference.
		after = before;
		after.st_size = c.size;
		after.st_mtim = c.mtim;
		after.st_ctim = c.ctim;
		EXPECT_TRUE(image_changed(&before, &after))
			<< c.size << " " << c.mtim.tv_sec << "." << c.mtim.tv_nsec << " "
			<< c.ctim.tv_sec << "." << c.ctim.tv_nsec;
	}
}

} // namespace
