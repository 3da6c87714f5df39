// SPDX-License-Identifier: MIT
#include "memfile.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "io.h"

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

// Copies in to out until in ends: 0, or the hold_result of the failure
// (errno set). More than IMAGE_MAX bytes is no image.
static enum hold_result copy_stream(int in, int out, int64_t *size)
{
	static unsigned char buf[65536];

	*size = 0;
	for (;;) {
		ssize_t got = read(in, buf, sizeof buf);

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
		if (*size + got > IMAGE_MAX) {
			errno = EFBIG;
			return HOLD_NO_MEMORY;
		}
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
