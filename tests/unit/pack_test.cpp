// SPDX-License-Identifier: MIT
#include "fwpack/pack.h"
#include "temp_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads the file from its start whatever the offset was, and leaves the offset at the end. A read
// error ends the loop just as the end of the file does, so it shows up in the tests as missing
// bytes.
std::string read_all(int fd)
{
	std::string s;
	char buf[4096];
	ssize_t got;

	// The writer used this same descriptor, so its offset stands behind the last byte written;
	// without the rewind the loop would read nothing.
	lseek(fd, 0, SEEK_SET);
	while ((got = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, (size_t)got);
	return s;
}

// Bytes that differ from input to input and from offset to offset, so a
// piece written to the wrong place or from the wrong input shows.
std::string pattern(size_t n, int seed)
{
	std::string s(n, 0);
	// i * 7 alone repeats every 256 bytes; the i / 251 term breaks that. With seed 1, byte 0 is 31
	// and byte 256 is (1792 + 31 + 1) & 0xff = 32, so data displaced by 256 bytes is noticed.
	for (size_t i = 0; i < n; i++)
		s[i] = (char)((i * 7 + (size_t)seed * 31 + i / 251) & 0xff);
	return s;
}

// Packs inputs with these contents (empty ones left out) into a temp
// file; returns pack_write's result.
int pack(const std::string in[PACK_NR_INPUTS], int32_t word0, temp_file *out,
	 struct image_header *h, int *bad)
{
	temp_file files[PACK_NR_INPUTS];
	int fds[PACK_NR_INPUTS];
	// 24 is the header: word0 and the five lengths, 4 bytes each.
	int64_t sizes[PACK_NR_INPUTS], total = 24;

	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		sizes[i] = (int64_t)in[i].size();
		total += sizes[i];
		// An empty input gets no file at all, so pack_write has to cope with -1 where the length
		// is 0. The same -1 later tells which files there are to drop.
		fds[i] = -1;
		if (!in[i].empty()) {
			make_temp(&files[i], in[i]);
			fds[i] = files[i].fd;
		}
	}
	EXPECT_EQ(pack_header(h, word0, sizes), total);
	make_temp(out, "");
	// out stays open for the caller, who reads it back and must drop it; the inputs are dropped
	// here.
	int r = pack_write(out->fd, h, fds, bad);
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (fds[i] >= 0)
			drop_temp(&files[i]);
	return r;
}

// Pins the format against bytes not made by the packer, so a writer and reader that were wrong in
// the same way would still fail here.
TEST(Pack, WorkedExampleByteForByte)
{
	const std::string in[PACK_NR_INPUTS] = {
		pattern(16, 1), pattern(32, 2), pattern(100, 3), pattern(200, 4), pattern(30, 5),
	};
	struct image_header h;
	temp_file out;
	int bad;

	ASSERT_EQ(pack(in, (int32_t)0xdeadbeef, &out, &h, &bad), PACK_OK);
	// Written out by hand: word0, 16, 32, prefix area, 100, 200, 30, data.
	std::string want = std::string("\xef\xbe\xad\xde" "\x10\0\0\0" "\x20\0\0\0", 12) +
			   in[0] + in[1] +
			   std::string("\x64\0\0\0" "\xc8\0\0\0" "\x1e\0\0\0", 12) +
			   in[2] + in[3] + in[4];
	// 12 + 16 + 32 + 12 + 100 + 200 + 30 = 402. These asserts check the hand-made string itself,
	// whose literals need their explicit length of 12 because they hold zero bytes.
	ASSERT_EQ(want.size(), 402u);
	ASSERT_EQ(want.substr(72, 100), in[2]);
	ASSERT_EQ(want.substr(172, 200), in[3]);
	ASSERT_EQ(want.substr(372, 30), in[4]);
	EXPECT_TRUE(read_all(out.fd) == want);
	EXPECT_EQ(pack_image_size(&h), 402);
	// The second prefix follows 12 header bytes and the first prefix: 12 + 16 = 28. The other
	// three lengths come after it, so the first image starts at 28 + 32 + 12 = 72.
	EXPECT_EQ(pack_input_offset(&h, PACK_PREFIX2), 28);
	EXPECT_EQ(pack_input_offset(&h, PACK_KIMAGE), 72);
	EXPECT_EQ(pack_input_offset(&h, PACK_RIMAGE), 172);
	EXPECT_EQ(pack_input_offset(&h, PACK_CIMAGE), 372);
	drop_temp(&out);
}

// Whatever the sizes, the installer's reader finds every input where the
// writer put it, and takes none of them for a refusal.
TEST(Pack, ReaderFindsEveryComponent)
{
	// The sizes cover an image with no data, odd prefixes that leave the later lengths unaligned
	// (at 13 in the second case), lengths on either side of 1024, and one above 64 KiB.
	const size_t cases[][PACK_NR_INPUTS] = {
		{ 0, 0, 0, 0, 0 },
		{ 1, 0, 1, 1, 1 },
		{ 0, 3, 1023, 1024, 1025 },
		{ 7, 9, 0, 5000, 0 },
		{ 0, 0, 70000, 0, 3 },
	};
	for (auto &sz : cases) {
		std::string in[PACK_NR_INPUTS];
		for (int i = 0; i < PACK_NR_INPUTS; i++)
			in[i] = pattern(sz[i], i + 10);
		struct image_header h, got;
		temp_file out;
		int bad;

		ASSERT_EQ(pack(in, -1, &out, &h, &bad), PACK_OK);
		std::string image = read_all(out.fd);
		ASSERT_EQ(read_image_header(out.fd, &got), IMAGE_OK);
		EXPECT_EQ(got.prefix_len1, (int32_t)sz[0]);
		EXPECT_EQ(got.prefix_len2, (int32_t)sz[1]);
		EXPECT_EQ(got.kimage_len, (int32_t)sz[2]);
		EXPECT_EQ(got.rimage_len, (int32_t)sz[3]);
		EXPECT_EQ(got.cimage_len, (int32_t)sz[4]);
		// A word0 of -1 is four 0xff bytes, and the reader must accept the image all the same.
		EXPECT_EQ(get_le32((const unsigned char *)image.data()), -1);	// word0
		EXPECT_EQ((int64_t)image.size(), pack_image_size(&h));
		// The prefixes lie back to back from offset 12, so one comparison covers both.
		EXPECT_EQ(image.substr(12, sz[0] + sz[1]), in[0] + in[1]);
		// Indexed by partition: there are four partitions but three images, and the second and
		// third partitions both get PACK_RIMAGE.
		const int input_of[NR_PARTITIONS] = { PACK_KIMAGE, PACK_RIMAGE, PACK_RIMAGE, PACK_CIMAGE };
		for (enum partition part : all_partitions) {
			struct component c;
			// The verdict also fills in c, which the next check uses to cut the component out of
			// the image.
			EXPECT_EQ(install_verdict(out.fd, &got, part, &c), IMAGE_OK);
			EXPECT_EQ(image.substr((size_t)c.offset, (size_t)c.len), in[input_of[part]])
				<< partition_names[part] << " of " << sz[2] << "/" << sz[3] << "/" << sz[4];
		}
		drop_temp(&out);
	}
}

// The limit applies to the whole image, header included: big - 24 in one input just fits, and with
// 1 + 2 + 3 + 4 = 10 bytes elsewhere the last may be big - 34. One byte more gives -1. INT64_MAX
// would overflow the sum if it were added to the header size unchecked.
TEST(Pack, SizeLimit)
{
	const int64_t big = IMAGE_MAX;
	const struct { int64_t sizes[PACK_NR_INPUTS]; int64_t want; } cases[] = {
		{ { 0, 0, 0, 0, 0 }, 24 },
		{ { 0, 0, big - 24, 0, 0 }, big },
		{ { 1, 2, 3, 4, big - 34 }, big },
		{ { 0, 0, big - 23, 0, 0 }, -1 },
		{ { 1, 2, 3, 4, big - 33 }, -1 },
		{ { 0, 0, 0, 0, big }, -1 },
		{ { 0, 0, 0, 0, big + 1 }, -1 },
		{ { 0, (int64_t)1 << 32, 0, 0, 0 }, -1 },	// would read as 0
		{ { 0, 0, 0, ((int64_t)1 << 32) + 5, 0 }, -1 },	// would read as 5
		{ { big, big, big, big, big }, -1 },
		{ { 0, 0, -1, 0, 0 }, -1 },
		{ { INT64_MAX, 0, 0, 0, 0 }, -1 },
	};
	for (auto &c : cases) {
		struct image_header h;
		EXPECT_EQ(pack_header(&h, 0, c.sizes), c.want) << c.sizes[2] << " " << c.sizes[4];
		// After a refusal there is no total to check the header against.
		if (c.want < 0)
			continue;
		// The largest image the writer makes is one the reader accepts.
		for (enum partition part : all_partitions)
			EXPECT_EQ(check_component(&h, part, c.want), IMAGE_OK);
	}
}

// Header lengths that disagree with the inputs, as when a file changes
// size after it was measured.
TEST(Pack, RefusesInputsThatChangeSize)
{
	// Changes one input at a time, so bad must name exactly that one while the other four match
	// the header.
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		for (int delta : { -1, +1, -5 }) {
			// Each size is above 5, so even a delta of -5 leaves a file with something in it: 6
			// becomes 1.
			int64_t sizes[PACK_NR_INPUTS] = { 6, 7, 8, 9, 10 };
			int fds[PACK_NR_INPUTS];
			temp_file files[PACK_NR_INPUTS], out;
			struct image_header h;
			int bad;

			// The header is made from the sizes before the change; the files below are then filled
			// to a different length.
			ASSERT_GT(pack_header(&h, 0, sizes), 0);
			for (int j = 0; j < PACK_NR_INPUTS; j++) {
				size_t n = (size_t)(sizes[j] + (j == i ? delta : 0));
				ASSERT_NO_FATAL_FAILURE(make_temp(&files[j], pattern(n, j)));
				fds[j] = files[j].fd;
			}
			ASSERT_NO_FATAL_FAILURE(make_temp(&out, ""));
			EXPECT_EQ(pack_write(out.fd, &h, fds, &bad),
				  delta < 0 ? PACK_SHORT_INPUT : PACK_LONG_INPUT);
			EXPECT_EQ(bad, i);
			for (int j = 0; j < PACK_NR_INPUTS; j++)
				drop_temp(&files[j]);
			drop_temp(&out);
		}
	}
}

TEST(Pack, ReadWriteAndSeekErrors)
{
	// Only one input has a length, so the other descriptors may stay -1 and each failure below can
	// come only from this input or the output.
	int64_t sizes[PACK_NR_INPUTS] = { 0, 0, 0, 4, 0 };
	int fds[PACK_NR_INPUTS] = { -1, -1, -1, -1, -1 };
	struct image_header h;
	temp_file in, out;
	int bad, p[2];

	ASSERT_GT(pack_header(&h, 0, sizes), 0);
	ASSERT_NO_FATAL_FAILURE(make_temp(&in, "abcd"));
	ASSERT_NO_FATAL_FAILURE(make_temp(&out, ""));

	// A directory can be opened for reading but read() fails on it with EISDIR, which must be told
	// apart from an input that ends early.
	int dir = open("/", O_RDONLY);
	ASSERT_GE(dir, 0);
	fds[PACK_RIMAGE] = dir;
	EXPECT_EQ(pack_write(out.fd, &h, fds, &bad), PACK_READ_ERROR);
	EXPECT_EQ(errno, EISDIR);
	EXPECT_EQ(bad, PACK_RIMAGE);
	close(dir);

	fds[PACK_RIMAGE] = in.fd;
	// A second descriptor on the same file, open for reading only, makes the write fail while the
	// input is good. bad is -1 when the output is at fault.
	int ro = open(out.path, O_RDONLY);
	ASSERT_GE(ro, 0);
	EXPECT_EQ(pack_write(ro, &h, fds, &bad), PACK_WRITE_ERROR);
	EXPECT_EQ(bad, -1);
	close(ro);

	// A pipe can't seek. Its read end stays open during the call, as a write to a pipe without a
	// reader would raise SIGPIPE.
	ASSERT_EQ(pipe(p), 0);
	EXPECT_EQ(pack_write(p[1], &h, fds, &bad), PACK_SEEK_ERROR);
	EXPECT_EQ(bad, -1);
	close(p[0]);
	close(p[1]);

	// An input of non-zero length needs a descriptor.
	fds[PACK_RIMAGE] = -1;
	EXPECT_EQ(pack_write(out.fd, &h, fds, &bad), PACK_READ_ERROR);
	EXPECT_EQ(bad, PACK_RIMAGE);
	drop_temp(&in);
	drop_temp(&out);
}

// copy_bytes works from the current offset of both descriptors and does not rewind the input.
TEST(Pack, CopyBytesStopsAtLength)
{
	temp_file in, out;

	ASSERT_NO_FATAL_FAILURE(make_temp(&in, pattern(200000, 1)));
	ASSERT_NO_FATAL_FAILURE(make_temp(&out, ""));
	// Starting at 5, the copy must take bytes 5 to 150004 and stop there, with 49995 bytes still
	// unread.
	ASSERT_EQ(lseek(in.fd, 5, SEEK_SET), 5);
	EXPECT_EQ(copy_bytes(in.fd, out.fd, 150000), PACK_OK);
	EXPECT_TRUE(read_all(out.fd) == pattern(200000, 1).substr(5, 150000));
	EXPECT_EQ(copy_bytes(in.fd, out.fd, 0), PACK_OK);
	// One byte is left and two are asked for, so the input runs out halfway.
	ASSERT_EQ(lseek(in.fd, 199999, SEEK_SET), 199999);
	EXPECT_EQ(copy_bytes(in.fd, out.fd, 2), PACK_SHORT_INPUT);
	drop_temp(&in);
	drop_temp(&out);
}

} // namespace
