// SPDX-License-Identifier: MIT
// The copy room: the chunk plan, and what the real copy prints and
// writes, with a file standing in for the device.
#include "mtd/copy.h"
#include "mtd/write2mtd.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image.h"
#include "temp_file.h"

namespace {

TEST(Copy, ChunksAndTail)
{
	const struct { int32_t len, chunks, tail; } cases[] = {
		{ 0, 0, 0 }, { 1, 0, 1 }, { 1023, 0, 1023 }, { 1024, 1, 0 },
		{ 1025, 1, 1 }, { 3 * 1024 * 1024 + 100, 3072, 100 },
		{ INT32_MAX, 2097151, 1023 },
	};
	for (auto c : cases) {
		struct chunk_plan plan = plan_chunks(c.len);
		EXPECT_EQ(plan.chunks, c.chunks) << c.len;
		EXPECT_EQ(plan.tail, c.tail) << c.len;
	}
}

TEST(Copy, ZeroEraseSizePrintsNoChunkDot)
{
	EXPECT_FALSE(copy_dot_before(0, 0));
}

// Bytes that differ from offset to offset, so that a chunk written to
// the wrong place shows.
std::string pattern(size_t n)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++)
		s[i] = (char)((i * 7 + i / 251) & 0xff);
	return s;
}

// The component of len bytes at offset 40 of an image, read as a run
// reads it before the erase, then copied to an empty file that stands in
// for the device and read back; what the copy printed, through a file
// that stands in for standard output, and the device's bytes.
struct copy_run {
	enum run_result result;
	std::string printed, device, component;
};

// An image whose Kimage component, len pattern bytes, lies at offset 40
// (a prefix area of 16 bytes), with 7 bytes after it.
enum { KIMAGE_AT = 40 };
std::string kimage_image(int32_t len)
{
	std::string bytes = pattern((size_t)KIMAGE_AT + (size_t)len + 7);
	struct image_header h = { 0, 16, 0, len, 0, 7 };
	unsigned char hdr[12], table[12];

	encode_header(&h, hdr);
	encode_table(&h, table);
	bytes.replace(0, 12, (const char *)hdr, 12);
	bytes.replace(12 + 16, 12, (const char *)table, 12);
	return bytes;
}

// The whole install's copy and read-back, as write2mtd runs them, to
// "/dev/mtd7".
enum run_result copy_whole(int dev, const struct image_source *src, uint32_t erasesize)
{
	struct block_geometry g = { (uint32_t)src->len, erasesize, src->len };

	return copy_and_verify(dev, src, "/dev/mtd7", &g, nullptr, -1);
}

void run_copy(int32_t len, uint32_t erasesize, const char *image_path, copy_run *run)
{
	const int32_t offset = KIMAGE_AT;
	std::string bytes = kimage_image(len);
	temp_file image;
	ASSERT_NO_FATAL_FAILURE(make_temp(&image, bytes));
	int dev = memfd_create("device", 0);
	ASSERT_GE(dev, 0);
	struct image_source src = image_source_of(image.fd, len, image_path, offset, KIMAGE);
	capture out;

	read_component_or_exit(&src, "/dev/mtd7", nullptr);
	ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
	run->result = copy_whole(dev, &src, erasesize);
	run->printed = end_capture(&out);
	run->device = file_contents(dev);
	run->component = bytes.substr((size_t)offset, (size_t)len);
	release_component(&src);
	close(dev);
	drop_temp(&image);
}

// One dot per erase block the copy begins, one for a tail of less than
// a chunk, then the line feed; the device gets the component itself.
TEST(Copy, OneDotPerEraseBlockBegunAndOneForTheTail)
{
	const struct { int32_t len; uint32_t erasesize; int dots; } cases[] = {
		{ 100, 128 * 1024, 1 },			// tail only
		{ 1023, 128 * 1024, 1 },
		{ 1024, 128 * 1024, 1 },		// chunk 0 only, no tail
		{ 4096, 128 * 1024, 1 },
		{ 3 * 1024 + 1, 1024, 4 },		// every chunk, then the tail
		{ 256 * 1024 + 1024, 256 * 1024, 2 },
		{ 256 * 1024 + 1024 + 100, 128 * 1024, 4 },	// 3 blocks begun + tail
		{ 5 * 1024, 512, 5 },			// blocks smaller than a chunk
		{ 6 * 1024, 3 * 1024, 2 },
		{ 200 * 1024 + 5, 64 * 1024, 5 },
	};
	for (auto c : cases) {
		copy_run run;
		ASSERT_NO_FATAL_FAILURE(run_copy(c.len, c.erasesize, "img.bin", &run));
		std::string want = "Write a part of img.bin( " + std::to_string(c.len) +
				   "Byte ) to /dev/mtd7:\n" + std::string((size_t)c.dots, '.') +
				   "\n";
		EXPECT_EQ(run.result, RUN_OK) << c.len << " / " << c.erasesize;
		EXPECT_EQ(run.printed, want) << c.len << " / " << c.erasesize;
		EXPECT_TRUE(run.device == run.component) << c.len << " / " << c.erasesize;
	}
}

// An image changed between the read before the erase and the copy: the
// copy writes what it reads, the read-back finds the flash unlike the
// image's digests and the image unlike them too. Two changes, as bytes of
// the component flipped by an exclusive or: a run of bytes, and a pair of
// bits 16 bytes apart (bit 31 of a word, bit 12 of the word in the same
// place of the next 16 bytes).
TEST(Copy, ImageChangedBeforeTheCopyIsTheFault)
{
	const int32_t len = 200 * 1024 + 5;
	struct flip { int32_t at; unsigned char mask; };
	const struct { const char *what; std::vector<flip> flips; } cases[] = {
		{ "a run of bytes", { { 70000, 0x5a }, { 70001, 0x5a }, { 70002, 0x5a }, { 70003, 0xa5 } } },
		{ "a bit pair", { { 65536 + 4096 + 8 + 3, 0x80 }, { 65536 + 4096 + 8 + 16 + 1, 0x10 } } },
	};
	for (auto &c : cases) {
		temp_file image;
		std::string bytes = kimage_image(len);
		ASSERT_NO_FATAL_FAILURE(make_temp(&image, bytes));
		int dev = memfd_create("device", 0);
		ASSERT_GE(dev, 0);
		struct image_source src = image_source_of(image.fd, len, "img.bin", KIMAGE_AT, KIMAGE);
		read_component_or_exit(&src, "/dev/mtd7", nullptr);

		std::string comp = bytes.substr(KIMAGE_AT, (size_t)len);
		for (auto f : c.flips)
			comp[(size_t)f.at] = (char)(comp[(size_t)f.at] ^ f.mask);
		ASSERT_EQ(pwrite(image.fd, comp.data(), comp.size(), KIMAGE_AT), (ssize_t)comp.size());

		capture out;
		ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
		enum run_result r = copy_whole(dev, &src, 64 * 1024);
		end_capture(&out);
		EXPECT_EQ(r, RUN_IMAGE_CHANGED) << c.what;
		EXPECT_TRUE(file_contents(dev) == comp) << c.what;
		release_component(&src);
		close(dev);
		drop_temp(&image);
	}
}

// An image that is a device is held in memory; when the memory can't be
// had the run stops before anything is erased, naming the image. The
// child caps its address space and checks that the cap holds (qemu-user
// ignores it, and the sanitizers' allocator aborts instead of failing).
TEST(Copy, DeviceImageThatDoesNotFitInMemoryIsRefused)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts on a failed allocation";
#else
	int status;
	std::string err = stderr_of_child([] {
		struct rlimit cap = { (rlim_t)1 << 30, (rlim_t)1 << 30 };
		if (setrlimit(RLIMIT_AS, &cap) != 0)
			_exit(77);
		void *probe = malloc(INT32_MAX);
		if (probe)
			_exit(77);	// the cap does not hold here
		struct image_source src =
			image_source_of(open("/dev/zero", O_RDONLY), INT32_MAX, "/dev/zero", 0,
					KIMAGE);
		read_component_or_exit(&src, "/dev/mtd/9", nullptr);
	}, &status);
	ASSERT_TRUE(WIFEXITED(status));
	if (WEXITSTATUS(status) == 77)
		GTEST_SKIP() << "an address-space cap does not hold here";
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_EQ(err, "fwinstall: /dev/mtd/9: can't hold the image /dev/zero in memory: "
		       "Cannot allocate memory\n");
#endif
}

// The component is read before the erase, then the header again: a length
// table rewritten since the run began, that no longer places the
// component where the run found it, ends the run before the erase.
TEST(Copy, ComponentMovedBeforeTheEraseIsRefused)
{
	const int32_t len = 3000;
	const struct { const char *what; int32_t found_at, found_len; int status; const char *err; } cases[] = {
		{ "where it was", KIMAGE_AT, len, 0, "" },
		{ "moved", KIMAGE_AT + 4, len, 1, "image img.bin changed during the install\n" },
		{ "another length", KIMAGE_AT, len - 1, 1, "image img.bin changed during the install\n" },
	};
	for (auto c : cases) {
		temp_file image;
		ASSERT_NO_FATAL_FAILURE(make_temp(&image, kimage_image(len)));
		int status;
		std::string err = stderr_of_child([&] {
			struct image_source src =
				image_source_of(image.fd, c.found_len, "img.bin", c.found_at, KIMAGE);
			read_component_or_exit(&src, "/dev/mtd7", nullptr);
		}, &status);
		drop_temp(&image);
		ASSERT_TRUE(WIFEXITED(status)) << c.what;
		EXPECT_EQ(WEXITSTATUS(status), c.status) << c.what;
		EXPECT_EQ(err, c.err) << c.what;
	}
}

} // namespace
