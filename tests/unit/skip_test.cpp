// SPDX-License-Identifier: MIT
// The run that skips unchanged erase blocks: the survey in one pass with
// the read of the component, the copy of the blocks that differ and the
// read-back of the blocks around them, with a file standing in for the
// device (the erase is the board suite's: a
// file takes no MEMERASE, so the test erases the blocks itself).
#include "mtd/lineout.h"
#include "mtd/skip.h"
#include "mtd/write2mtd.h"

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "image.h"
#include "temp_file.h"

namespace {

constexpr uint32_t KiB = 1024;
constexpr int32_t OFFSET = 40;	// the component's place in the image

// Bytes that differ from offset to offset and are never 0xFF.
std::string pattern(size_t n, unsigned seed)
{
	std::string s(n, 0);
	for (size_t i = 0; i < n; i++)
		s[i] = (char)((i * 7 + i / 251 + seed) % 255);
	return s;
}

// The partition as it must end: the component, then 0xFF.
std::string final_contents(const std::string &component, uint32_t size)
{
	return component + std::string(size - component.size(), '\xff');
}

// An image file holding component as its Kimage at OFFSET (after a
// prefix area of 16 bytes), and the source a run takes from it, not yet
// read: from the file, or held in memory as for a device.
struct source {
	temp_file image;
	struct image_source src;
};

void make_source(source *s, const std::string &component, bool held)
{
	const std::string trailer = "trailer";
	struct image_header h = { 0, 16, 0, (int32_t)component.size(), 0, (int32_t)trailer.size() };
	unsigned char hdr[12], table[12];

	encode_header(&h, hdr);
	encode_table(&h, table);
	std::string bytes = std::string((const char *)hdr, 12) + std::string(16, 'h') +
			    std::string((const char *)table, 12) + component + trailer;
	ASSERT_EQ(bytes.find(component), (size_t)OFFSET);
	ASSERT_NO_FATAL_FAILURE(make_temp(&s->image, bytes));
	s->src = image_source_of(s->image.fd, (int32_t)component.size(), "img.bin", OFFSET, KIMAGE);
	if (held) {
		s->src.held = (unsigned char *)malloc(component.size());
		ASSERT_TRUE(s->src.held);
		memcpy(s->src.held, component.data(), component.size());
	}
}

// The read before the erase with the survey of dev, as a run with
// --skip-unchanged makes it.
void survey(int dev, source *s, const struct block_geometry *g, std::vector<unsigned char> *differs)
{
	read_and_survey_or_exit(dev, &s->src, "/dev/mtd7", nullptr, g, differs->data());
}

void drop_source(source *s)
{
	release_component(&s->src);
	drop_temp(&s->image);
}

// A device file holding bytes.
int device_holding(const std::string &bytes)
{
	int dev = memfd_create("device", 0);
	EXPECT_GE(dev, 0);
	EXPECT_EQ(pwrite(dev, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
	return dev;
}

std::string differs_text(const std::vector<unsigned char> &differs)
{
	std::string s;
	for (unsigned char d : differs)
		s += d ? '1' : '0';
	return s;
}

// What the erase does to the blocks that differ.
void erase_differing(int dev, const struct block_geometry *g, const std::vector<unsigned char> &differs)
{
	for (uint64_t b = 0; b < differs.size(); b++) {
		if (!differs[b])
			continue;
		struct block_extent e = block_extent_of(g, b);
		std::string ff(e.len, '\xff');
		ASSERT_EQ(pwrite(dev, ff.data(), ff.size(), (off_t)e.start), (ssize_t)ff.size());
	}
}

// The partition holds the final contents but for one byte; the survey
// finds the blocks that differ, the copy rewrites them (a dot each), and
// the read-back of the whole partition passes. Both sources, and erase
// blocks larger and smaller than the digest's piece.
TEST(Skip, SurveyFindsTheBlocksThatDifferAndTheCopyMendsThem)
{
	const struct {
		uint32_t size, erasesize, len;
		int64_t at;		// the byte that differs, or -1
		unsigned char value;
		const char *differs;
	} cases[] = {
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, -1, 0, "0000" },
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 0, 0, "1000" },
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 128 * KiB - 1, 0, "1000" },
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 199 * KiB, 0, "0100" },
		// The first byte that must be 0xFF, one bit short of it.
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 200 * KiB + 5, 0xfe, "0100" },
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 300 * KiB, 0, "0010" },
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 512 * KiB - 1, 0x7f, "0001" },
		// A component byte NOR can't set back without an erase.
		{ 512 * KiB, 128 * KiB, 200 * KiB + 5, 70 * KiB, 0xff, "1000" },
		// Blocks smaller than a piece: a piece that differs condemns
		// every block it touches; a 0xFF byte only its own.
		{ 128 * KiB, 16 * KiB, 40 * KiB + 3, 1000, 0, "11100000" },
		{ 128 * KiB, 16 * KiB, 40 * KiB + 3, 41 * KiB, 0, "00100000" },
		{ 128 * KiB, 16 * KiB, 40 * KiB + 3, 100 * KiB, 0, "00000010" },
		// The component fills the partition.
		{ 256 * KiB, 64 * KiB, 256 * KiB, 192 * KiB + 1, 0, "0001" },
	};
	for (bool held : { false, true }) {
		for (auto c : cases) {
			std::string component = pattern(c.len, 3);
			std::string want = final_contents(component, c.size);
			std::string start = want;
			if (c.at >= 0)
				start[(size_t)c.at] = (char)c.value;
			source s;
			ASSERT_NO_FATAL_FAILURE(make_source(&s, component, held));
			int dev = device_holding(start);
			struct block_geometry g = { c.size, c.erasesize, (int32_t)c.len };
			std::vector<unsigned char> differs(block_count(&g), 0);

			survey(dev, &s, &g, &differs);
			EXPECT_EQ(differs_text(differs), c.differs) << held << " " << c.at;
			ASSERT_NO_FATAL_FAILURE(erase_differing(dev, &g, differs));
			capture out;
			ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
			enum run_result r = copy_and_verify(dev, &s.src, "/dev/mtd7",
								      &g, differs.data(), -1);
			std::string printed = end_capture(&out);
			struct block_counts n = count_blocks(&g, differs.data());

			EXPECT_EQ(r, RUN_OK) << held << " " << c.at;
			EXPECT_EQ(printed, "Write a part of img.bin( " + std::to_string(c.len) +
						   "Byte ) to /dev/mtd7:\n" +
						   std::string((size_t)n.written, '.') + "\n" +
						   std::to_string(n.kept) + " of " +
						   std::to_string(n.blocks) +
						   " erase blocks kept unchanged\n")
				<< held << " " << c.at;
			EXPECT_TRUE(file_contents(dev) == want) << held << " " << c.at;
			close(dev);
			drop_source(&s);
		}
	}
}

// A block that does not hold what it must after the survey (another
// writer, a bit that flipped) fails the read-back at its first wrong
// byte when the read-back reads it: a block the run wrote or one next to
// it, in the component and in the 0xFF after it. A kept block further
// away was judged by the survey and is not read again.
TEST(Skip, ReadBackCoversTheBlocksAroundTheChangedOnes)
{
	const struct {
		const char *differs;
		int64_t at;
		const char *message;	// nullptr: the run ends 0
		const char *kept;
	} cases[] = {
		{ "0100", 5, "verify error on /dev/mtd7 at offset 5: data differs\n", "3 of 4" },
		{ "0100", 70 * KiB + 1, "verify error on /dev/mtd7 at offset 71681: data differs\n", "3 of 4" },
		{ "0100", 300 * KiB, "verify error on /dev/mtd7 at offset 307200: data differs\n", "3 of 4" },
		{ "0010", 200 * KiB + 5, "verify error on /dev/mtd7 at offset 204805: data differs\n", "3 of 4" },
		{ "0010", 512 * KiB - 1, "verify error on /dev/mtd7 at offset 524287: data differs\n", "3 of 4" },
		{ "0100", 512 * KiB - 1, nullptr, "3 of 4" },
		{ "0001", 5, nullptr, "3 of 4" },
		{ "0000", 5, nullptr, "4 of 4" },
		{ "0000", 512 * KiB - 1, nullptr, "4 of 4" },
	};
	for (bool held : { false, true }) {
		for (auto c : cases) {
			std::string component = pattern(200 * KiB + 5, 1);
			std::string want = final_contents(component, 512 * KiB);
			std::string start = want;
			start[(size_t)c.at] = 0x55;
			source s;
			ASSERT_NO_FATAL_FAILURE(make_source(&s, component, held));
			read_component_or_exit(&s.src, "/dev/mtd7", nullptr);
			int dev = device_holding(start);
			struct block_geometry g = { 512 * KiB, 128 * KiB, (int32_t)component.size() };
			std::vector<unsigned char> differs;
			for (const char *d = c.differs; *d; d++)
				differs.push_back(*d == '1');
			ASSERT_NO_FATAL_FAILURE(erase_differing(dev, &g, differs));
			capture out, err;
			ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
			ASSERT_NO_FATAL_FAILURE(begin_capture(&err, STDERR_FILENO));
			enum run_result r = copy_and_verify(dev, &s.src, "/dev/mtd7",
								      &g, differs.data(), -1);
			std::string message = end_capture(&err);
			std::string printed = end_capture(&out);

			EXPECT_EQ(r, c.message ? RUN_FAILED : RUN_OK) << held << " " << c.differs << " " << c.at;
			EXPECT_EQ(message, c.message ? c.message : "") << held << " " << c.differs;
			size_t dots = c.differs[1] == '1' || c.differs[0] == '1' ? 1 : 0;
			EXPECT_EQ(printed, "Write a part of img.bin( 204805Byte ) to /dev/mtd7:\n" +
					   std::string(dots, '.') + "\n" + c.kept +
					   " erase blocks kept unchanged\n") << held << " " << c.differs;
			close(dev);
			drop_source(&s);
		}
	}
}

// The read-back's progress lines count the bytes of the pieces it reads:
// the blocks erased or written and the kept ones next to them, in the
// pieces they are judged in; "verify 0 0" when it reads nothing.
TEST(Skip, ReadBackProgressCountsWhatItReads)
{
	const struct { const char *differs; const char *lines; } cases[] = {
		{ "0000", "verify 0 0\n" },
		// Blocks 0 to 2: the component's 4 pieces, the 0xFF to the end
		// of block 1, then block 2 in two pieces.
		{ "0100", "verify 65536 393216\nverify 131072 393216\nverify 196608 393216\n"
			  "verify 204805 393216\nverify 262144 393216\nverify 327680 393216\n"
			  "verify 393216 393216\n" },
		// Blocks 2 and 3 (which differ) and 1: the component's pieces in
		// block 1, the 0xFF after it, blocks 2 and 3.
		{ "0001", "verify 65536 262144\nverify 131072 262144\nverify 196608 262144\n"
			  "verify 262144 262144\n" },
	};
	for (auto c : cases) {
		std::string component = pattern(200 * KiB + 5, 6);
		std::string want = final_contents(component, 512 * KiB);
		source s;
		ASSERT_NO_FATAL_FAILURE(make_source(&s, component, false));
		read_component_or_exit(&s.src, "/dev/mtd7", nullptr);
		int dev = device_holding(want);
		struct block_geometry g = { 512 * KiB, 128 * KiB, (int32_t)component.size() };
		std::vector<unsigned char> differs;
		for (const char *d = c.differs; *d; d++)
			differs.push_back(*d == '1');
		int lines[2];
		ASSERT_EQ(pipe(lines), 0);
		capture out;
		ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
		int progress_fd = line_fd_of(lines[1]);
		enum run_result r = verify_partition(dev, &s.src, "/dev/mtd7", &g, differs.data(),
						     progress_fd);
		end_capture(&out);
		if (progress_fd != lines[1])
			close(progress_fd);
		close(lines[1]);
		std::string got;
		char buf[4096];
		for (ssize_t n; (n = read(lines[0], buf, sizeof buf)) > 0;)
			got.append(buf, (size_t)n);
		close(lines[0]);

		EXPECT_EQ(r, RUN_OK) << c.differs;
		EXPECT_EQ(got, c.lines) << c.differs;
		close(dev);
		drop_source(&s);
	}
}

// The image's file rewritten after its component was read: a block the
// copy writes gets the new bytes and the run says the image changed; a
// change only in a kept block leaves the flash holding what the image
// held when it was read, which the read-back accepts.
TEST(Skip, ImageChangedUnderTheCopy)
{
	const struct { int64_t changed_at; enum run_result result; } cases[] = {
		{ 130 * KiB, RUN_IMAGE_CHANGED },	// in block 1, which differs
		{ 10, RUN_OK },				// in block 0, which is kept
	};
	for (auto c : cases) {
		std::string component = pattern(200 * KiB + 5, 2);
		std::string want = final_contents(component, 512 * KiB);
		std::string start = want;
		start[129 * KiB] = 0;
		source s;
		ASSERT_NO_FATAL_FAILURE(make_source(&s, component, false));
		int dev = device_holding(start);
		struct block_geometry g = { 512 * KiB, 128 * KiB, (int32_t)component.size() };
		std::vector<unsigned char> differs(block_count(&g), 0);
		survey(dev, &s, &g, &differs);
		ASSERT_EQ(differs_text(differs), "0100");
		ASSERT_EQ(pwrite(s.image.fd, "Z", 1, OFFSET + c.changed_at), 1);
		ASSERT_NO_FATAL_FAILURE(erase_differing(dev, &g, differs));
		capture out;
		ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
		enum run_result r = copy_and_verify(dev, &s.src, "/dev/mtd7",
							      &g, differs.data(), -1);
		end_capture(&out);

		EXPECT_EQ(r, c.result) << c.changed_at;
		std::string device = file_contents(dev);
		if (c.result == RUN_OK)
			EXPECT_TRUE(device == want);
		else
			EXPECT_EQ(device[(size_t)c.changed_at], 'Z');
		close(dev);
		drop_source(&s);
	}
}

// A device that can't be read is refused before anything is erased; one
// that can't be written fails the copy with the copy's message.
TEST(Skip, DeviceFaults)
{
	std::string component = pattern(100 * KiB, 4);
	source s;
	ASSERT_NO_FATAL_FAILURE(make_source(&s, component, false));
	struct block_geometry g = { 256 * KiB, 64 * KiB, (int32_t)component.size() };
	std::vector<unsigned char> differs(block_count(&g), 0);
	int status;

	std::string err = stderr_of_child([&] {
		int dir = open("/", O_RDONLY | O_DIRECTORY);
		survey(dir, &s, &g, &differs);
	}, &status);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 1);
	EXPECT_EQ(err, "fwinstall: /dev/mtd7: can't read the partition at offset 0: Is a directory\n");

	int rw = device_holding(std::string(256 * KiB, '\xff'));
	std::string path = "/proc/self/fd/" + std::to_string(rw);
	int ro = open(path.c_str(), O_RDONLY);
	ASSERT_GE(ro, 0);
	read_component_or_exit(&s.src, "/dev/mtd7", nullptr);
	std::fill(differs.begin(), differs.end(), 1);
	capture out, errs;
	ASSERT_NO_FATAL_FAILURE(begin_capture(&out, STDOUT_FILENO));
	ASSERT_NO_FATAL_FAILURE(begin_capture(&errs, STDERR_FILENO));
	enum run_result r = copy_and_verify(ro, &s.src, "/dev/mtd7", &g, differs.data(), -1);
	std::string message = end_capture(&errs);
	end_capture(&out);
	EXPECT_EQ(r, RUN_FAILED);
	EXPECT_EQ(message, "CRC write error on /dev/mtd7: Bad file descriptor\n");
	close(ro);
	close(rw);
	drop_source(&s);
}

} // namespace
