// SPDX-License-Identifier: MIT
// fwpack's writer against the reader. Inputs of any sizes and bytes pack
// into an image whose every byte is where the layout puts it; fwinstall
// reads each component back from it unchanged and fwpack list refuses
// none; an input that changes size while it is copied is caught and
// named. Sizes up to and past 2 GiB - 1 are checked on the header alone,
// written into a file that is a hole around it.
//
// Input: a mode byte, then
//   written image (mode bit 7 clear): five 16-bit words whose low 12
//     bits are the sizes (mode bits 1-3, from 1 to 5, add 64 KiB to one
//     input, past copy_bytes' buffer: small images keep the runs fast),
//     word0, an alteration byte, then the bytes the inputs are cut from,
//     in order;
//   header only (mode bit 7 set): five signed 64-bit sizes, word0.
// Mode bit 0 passes an empty input as an empty file instead of as -1.
// Missing bytes of the head are zeros.
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz.h"
#include "image.h"
#include "fwpack/pack.h"

namespace {

const int64_t limit = 0x7fffffff;	// 2 GiB - 1

enum {
	WRITTEN_HEAD = 16,		// mode, sizes, word0, alteration
	HEADER_ONLY_HEAD = 45,		// mode, sizes, word0
	HEADER_ONLY = 0x80,
	EMPTY_AS_FILE = 0x01,
};

uint64_t le(const unsigned char *p, int n)
{
	uint64_t v = 0;

	for (int i = n - 1; i >= 0; i--)
		v = v << 8 | p[i];
	return v;
}

std::string le32(int64_t v)
{
	std::string s(4, 0);

	for (int i = 0; i < 4; i++)
		s[i] = (char)((uint64_t)v >> 8 * i & 0xff);
	return s;
}

// The prefix area starts at 12, the components after the length table.
void offsets_of(const int64_t sizes[PACK_NR_INPUTS], int64_t at[PACK_NR_INPUTS])
{
	at[PACK_PREFIX1] = 12;
	at[PACK_PREFIX2] = 12 + sizes[PACK_PREFIX1];
	at[PACK_KIMAGE] = 24 + sizes[PACK_PREFIX1] + sizes[PACK_PREFIX2];
	at[PACK_RIMAGE] = at[PACK_KIMAGE] + sizes[PACK_KIMAGE];
	at[PACK_CIMAGE] = at[PACK_RIMAGE] + sizes[PACK_RIMAGE];
}

// Dimage receives Rimage's bytes.
int input_of(int part)
{
	return part == KIMAGE ? PACK_KIMAGE : part == CIMAGE ? PACK_CIMAGE : PACK_RIMAGE;
}

std::string read_at(int fd, int64_t at, int64_t n)
{
	std::string s((size_t)n, 0);
	int64_t done = 0;

	while (done < n) {
		ssize_t got = pread(fd, &s[(size_t)done], (size_t)(n - done), (off_t)(at + done));
		if (got <= 0)
			fuzz_fail("can't read %lld bytes at %lld of the image", (long long)n,
				  (long long)at);
		done += got;
	}
	return s;
}

void check_layout(const struct image_header *h, const int64_t sizes[PACK_NR_INPUTS])
{
	int64_t at[PACK_NR_INPUTS];

	offsets_of(sizes, at);
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (pack_input_offset(h, i) != at[i] || pack_input_len(h, i) != sizes[i])
			fuzz_fail("input %d: %d bytes at %lld, the layout says %lld at %lld", i,
				  pack_input_len(h, i), (long long)pack_input_offset(h, i),
				  (long long)sizes[i], (long long)at[i]);
}

// Reads the image on fd as fwinstall and fwpack list do: every partition
// is accepted with its input's place and length.
void check_read_back(int fd, const int64_t sizes[PACK_NR_INPUTS])
{
	struct image_header h;
	int64_t at[PACK_NR_INPUTS];
	enum image_verdict rc = read_image_header(fd, &h);

	if (rc != IMAGE_OK)
		fuzz_fail("the reader gives %d on a written image", rc);
	if (h.prefix_len1 != sizes[PACK_PREFIX1] || h.prefix_len2 != sizes[PACK_PREFIX2] ||
	    h.kimage_len != sizes[PACK_KIMAGE] || h.rimage_len != sizes[PACK_RIMAGE] ||
	    h.cimage_len != sizes[PACK_CIMAGE])
		fuzz_fail("the reader's lengths differ from the written ones");
	offsets_of(sizes, at);
	for (enum partition part : all_partitions) {
		struct component c, listed;
		const char *why = verdict_text(install_verdict(fd, &h, part, &c));
		const char *list_why = verdict_text(list_verdict(fd, rc, &h, part, &listed));
		int i = input_of(part);

		if (why || list_why)
			fuzz_fail("%s refused (%s; list: %s)", partition_names[part],
				  why ? why : "-", list_why ? list_why : "-");
		if (c.len != sizes[i] || (c.len > 0 && c.offset != at[i]))
			fuzz_fail("%s: %d bytes at %lld, written %lld at %lld",
				  partition_names[part], c.len, (long long)c.offset,
				  (long long)sizes[i], (long long)at[i]);
	}
}

// --- a written image ------------------------------------------------

struct written {
	std::string in[PACK_NR_INPUTS];
	int32_t word0;
	int altered;	// input whose file is a byte longer or shorter, or -1
	bool longer;
	bool empty_as_file;
};

// Bytes that differ from offset to offset, made once: a loop over every
// byte of every input would be most of the run under coverage tracing.
const std::string &pattern()
{
	static std::string p;

	if (p.empty()) {
		p.resize(PACK_NR_INPUTS * 4096 + 65536);
		for (size_t k = 0; k < p.size(); k++)
			p[k] = (char)((k * 7 + k / 251 + 1) & 0xff);
	}
	return p;
}

// The inputs' bytes come from the pool, in order; past its end, from
// the pattern at the same place.
void cut_inputs(struct written *w, const unsigned char *head,
		const unsigned char *pool, size_t n)
{
	int big = (head[0] >> 1 & 7) - 1;
	size_t used = 0;

	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		size_t len = (le(head + 1 + 2 * i, 2) & 0x0fff) + (i == big ? 65536 : 0);
		size_t given = used >= n ? 0 : n - used < len ? n - used : len;

		w->in[i].assign(given ? (const char *)pool + used : "", given);
		w->in[i].append(pattern(), used + given, len - given);
		used += len;
	}
}

void parse_written(struct written *w, const unsigned char *head,
		   const unsigned char *pool, size_t n)
{
	int alteration = head[15] % 16;

	cut_inputs(w, head, pool, n);
	w->word0 = (int32_t)(uint32_t)le(head + 11, 4);
	w->empty_as_file = head[0] & EMPTY_AS_FILE;
	w->altered = alteration < 10 ? alteration % 5 : -1;
	w->longer = alteration < 5;
	if (w->altered >= 0 && !w->longer && w->in[w->altered].empty())
		w->altered = -1;	// nothing to take away
}

int input_fd(const struct written *w, int i)
{
	std::string bytes = w->in[i];

	if (w->altered == i && w->longer)
		bytes += '+';
	else if (w->altered == i)
		bytes.pop_back();
	else if (bytes.empty() && !w->empty_as_file)
		return -1;
	return fuzz_memfd(bytes.data(), bytes.size(), (int64_t)bytes.size());
}

// The whole file, byte for byte, as the layout describes it.
void check_bytes(int fd, const struct written *w, const int64_t sizes[PACK_NR_INPUTS],
		 int64_t total)
{
	std::string want = le32(w->word0) + le32(sizes[PACK_PREFIX1]) +
			   le32(sizes[PACK_PREFIX2]) + w->in[PACK_PREFIX1] +
			   w->in[PACK_PREFIX2] + le32(sizes[PACK_KIMAGE]) +
			   le32(sizes[PACK_RIMAGE]) + le32(sizes[PACK_CIMAGE]) +
			   w->in[PACK_KIMAGE] + w->in[PACK_RIMAGE] + w->in[PACK_CIMAGE];
	struct stat st;

	if (fstat(fd, &st) < 0 || st.st_size != total || total != (int64_t)want.size())
		fuzz_fail("image of %lld bytes, pack_header said %lld, the layout says %zu",
			  (long long)st.st_size, (long long)total, want.size());
	if (read_at(fd, 0, total) != want)
		fuzz_fail("the image's bytes are not where the layout puts them");
}

// The components and the prefix parts, read from where the reader and
// pack_input_offset() say they are.
void check_inputs_back(int fd, const struct written *w)
{
	struct image_header h;
	struct component c;

	if (read_image_header(fd, &h) != IMAGE_OK)
		fuzz_fail("the reader refuses a written image");
	for (enum partition part : all_partitions) {
		const std::string &want = w->in[input_of(part)];

		if (install_verdict(fd, &h, part, &c) || c.len != (int64_t)want.size() ||
		    (c.len > 0 && read_at(fd, c.offset, c.len) != want))
			fuzz_fail("%s does not read back as written", partition_names[part]);
	}
	for (int i = PACK_PREFIX1; i <= PACK_PREFIX2; i++)
		if (read_at(fd, pack_input_offset(&h, i), pack_input_len(&h, i)) != w->in[i])
			fuzz_fail("prefix part %d does not read back as written", i + 1);
}

void check_refusal(int r, int bad, const struct written *w)
{
	int want = w->longer ? PACK_LONG_INPUT : PACK_SHORT_INPUT;

	if (r != want || bad != w->altered)
		fuzz_fail("input %d a byte %s: pack_write gave %d for input %d",
			  w->altered, w->longer ? "longer" : "shorter", r, bad);
}

void run_written(const unsigned char *head, const unsigned char *pool, size_t n)
{
	struct written w;
	struct image_header h;
	int64_t sizes[PACK_NR_INPUTS], total = 24;
	int fds[PACK_NR_INPUTS], bad;

	parse_written(&w, head, pool, n);
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		sizes[i] = (int64_t)w.in[i].size();
		total += sizes[i];
	}
	if (pack_header(&h, w.word0, sizes) != total)
		fuzz_fail("pack_header refuses or misjudges %lld bytes", (long long)total);
	check_layout(&h, sizes);
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		fds[i] = input_fd(&w, i);
	int out = fuzz_memfd(nullptr, 0, 0);
	int r = pack_write(out, &h, fds, &bad);
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (fds[i] >= 0)
			close(fds[i]);
	if (w.altered >= 0) {
		check_refusal(r, bad, &w);
	} else if (r != PACK_OK) {
		fuzz_fail("pack_write gave %d for input %d", r, bad);
	} else {
		check_bytes(out, &w, sizes, total);
		check_read_back(out, sizes);
		check_inputs_back(out, &w);
	}
	close(out);
}

// --- a header alone -------------------------------------------------

// A file of the image's size that is a hole but for its header and
// length table, encoded as pack_write encodes them.
int hole_image(const struct image_header *h, int64_t total, int64_t table_at)
{
	unsigned char words[12];
	int fd = fuzz_memfd(nullptr, 0, total);

	encode_header(h, words);
	if (pwrite(fd, words, sizeof words, 0) != (ssize_t)sizeof words)
		fuzz_fail("can't write the header");
	encode_table(h, words);
	if (pwrite(fd, words, sizeof words, (off_t)table_at) != (ssize_t)sizeof words)
		fuzz_fail("can't write the length table");
	return fd;
}

void run_header_only(const unsigned char *head)
{
	int64_t sizes[PACK_NR_INPUTS];
	__int128 total = 24;
	bool fits = true;
	struct image_header h;

	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		sizes[i] = (int64_t)le(head + 1 + 8 * i, 8);
		fits = fits && sizes[i] >= 0 && sizes[i] <= limit;
		total += sizes[i];
	}
	fits = fits && total <= limit;
	int32_t word0 = (int32_t)(uint32_t)le(head + 41, 4);
	int64_t got = pack_header(&h, word0, sizes);
	if (!fits) {
		if (got != -1)
			fuzz_fail("pack_header takes an image of %lld bytes",
				  (long long)got);
		return;
	}
	if (got != (int64_t)total || h.word0 != word0)
		fuzz_fail("pack_header gives %lld bytes, the layout says %lld",
			  (long long)got, (long long)total);
	check_layout(&h, sizes);
	int fd = hole_image(&h, got, 12 + sizes[PACK_PREFIX1] + sizes[PACK_PREFIX2]);
	check_read_back(fd, sizes);
	close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	unsigned char head[HEADER_ONLY_HEAD] = {};

	if (size > 0)
		memcpy(head, data, size < sizeof head ? size : sizeof head);
	if (head[0] & HEADER_ONLY) {
		run_header_only(head);
	} else {
		size_t skip = size < WRITTEN_HEAD ? size : WRITTEN_HEAD;
		run_written(head, data + skip, size - skip);
	}
	return 0;
}
