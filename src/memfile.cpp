// SPDX-License-Identifier: MIT
#include "memfile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "io.h"
#include "memroom.h"

int64_t image_end(const struct image_header *h)
{
	if (h->kimage_len < 0 || h->rimage_len < 0 || h->cimage_len < 0)
		return -1;
	int64_t end = data_start(h) + h->kimage_len + h->rimage_len + h->cimage_len;
	return end > IMAGE_MAX ? -1 : end;
}

bool image_cut_short(enum image_verdict rc, const struct image_header *h, int64_t size)
{
	switch (rc) {
	case IMAGE_SHORT_HEADER:
	case IMAGE_SHORT_TABLE:
		return true;
	case IMAGE_OK:
		return size < image_end(h);
	case IMAGE_SEEK_ERROR:
	case IMAGE_READ_ERROR:
	case IMAGE_NEGATIVE_LENGTH:
	case IMAGE_AFTER_NEGATIVE:
	case IMAGE_PAST_LIMIT:
	case IMAGE_PAST_END:
		return false;
	}
	return false;
}

int64_t stream_need(const struct image_header *h, enum stream_stage stage)
{
	switch (stage) {
	case STREAM_NOTHING:
		return IMAGE_PREFIX_AREA_AT;
	case STREAM_HEADER: {
		int64_t table = table_offset(h->prefix_len1, h->prefix_len2);
		return table < 0 || table + IMAGE_TABLE_SIZE > IMAGE_MAX ? IMAGE_PREFIX_AREA_AT
									  : table + IMAGE_TABLE_SIZE;
	}
	case STREAM_TABLE:
		break;
	}
	const int32_t lens[] = { h->kimage_len, h->rimage_len, h->cimage_len };
	int64_t end = data_start(h);
	for (int32_t len : lens) {
		if (len < 0 || end + len > IMAGE_MAX)
			break;
		end += len;
	}
	return end;
}

// What the next stage knows, read back from the memory file once its
// bytes are in.
static enum stream_stage next_stage(int out, enum stream_stage stage, struct image_header *h)
{
	unsigned char w[IMAGE_TABLE_SIZE];

	if (stage == STREAM_NOTHING) {
		const size_t words = (size_t)2 * IMAGE_WORD;
		if (pread_full(out, w, words, IMAGE_PREFIX_LENS_AT) != (ssize_t)words)
			return stage;
		h->prefix_len1 = get_le32(w);
		h->prefix_len2 = get_le32(w + IMAGE_WORD);
		return STREAM_HEADER;
	}
	int64_t table = table_offset(h->prefix_len1, h->prefix_len2);
	if (table < 0 || pread_full(out, w, IMAGE_TABLE_SIZE, (off_t)table) != IMAGE_TABLE_SIZE)
		return stage;
	h->kimage_len = get_le32(w);
	h->rimage_len = get_le32(w + IMAGE_WORD);
	h->cimage_len = get_le32(w + (ptrdiff_t)2 * IMAGE_WORD);
	return STREAM_TABLE;
}

// Whether an image of need bytes fits in the memory the kernel shows as
// available (where it says); a memory file charged beyond a cgroup's
// limit would get the process killed, not an error.
static bool stream_fits(int64_t need)
{
	struct memory_room r = read_memory_room();
	int64_t room = room_of(&r);

	return room < 0 || need <= room;
}

// Copies in to out up to where the image ends: 0, or the hold_result of
// the failure (errno set).
static enum hold_result copy_stream(int in, int out, int64_t *size)
{
	static unsigned char buf[65536];
	struct image_header h = {};
	enum stream_stage stage = STREAM_NOTHING;

	*size = 0;
	for (;;) {
		int64_t need = stream_need(&h, stage);
		while (*size >= need && stage != STREAM_TABLE) {
			enum stream_stage next = next_stage(out, stage, &h);
			if (next == stage)
				break;
			stage = next;
			need = stream_need(&h, stage);
			if (!stream_fits(need)) {
				errno = ENOMEM;
				return HOLD_NO_MEMORY;
			}
		}
		if (*size >= need)
			return HOLD_OK;
		int64_t want = need - *size;
		ssize_t got = read(in, buf, want < (int64_t)sizeof buf ? (size_t)want : sizeof buf);

		if (got < 0 && errno == EINTR)
			continue;
		// A stream left non-blocking by whoever made it: wait for it.
		if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd p = { .fd = in, .events = POLLIN, .revents = 0 };

			if (poll(&p, 1, -1) >= 0 || errno == EINTR)
				continue;
			return HOLD_READ_ERROR;
		}
		if (got < 0)
			return HOLD_READ_ERROR;
		if (got == 0)
			return HOLD_OK;
		ssize_t put = write_full(out, buf, (size_t)got);
		if (put != got) {
			if (put >= 0)
				errno = ENOSPC;	// the memory file took no more
			return HOLD_NO_MEMORY;
		}
		*size += got;
	}
}

enum hold_result hold_stream(int in, int *held, int64_t *size)
{
	if (isatty(in))
		return HOLD_TERMINAL;
	int fd = memfd_create("fwinstall-image", MFD_CLOEXEC | MFD_ALLOW_SEALING);
	if (fd < 0)
		return HOLD_NO_MEMORY;
	// A limit on file sizes ends the copy with EFBIG, not the process.
	void (*xfsz)(int) = signal(SIGXFSZ, SIG_IGN);
	enum hold_result r = copy_stream(in, fd, size);
	if (xfsz != SIG_ERR)
		(void)signal(SIGXFSZ, xfsz);
	if (r != HOLD_OK) {
		int e = errno;

		close(fd);
		errno = e;
		return r;
	}
	// Best effort: a kernel without seals still holds the bytes.
	(void)fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
	struct image_header h;
	enum image_verdict rc = read_image_header(fd, &h);
	lseek(fd, 0, SEEK_SET);
	*held = fd;
	return image_cut_short(rc, &h, *size) ? HOLD_CUT_SHORT : HOLD_OK;
}
