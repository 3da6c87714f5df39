// SPDX-License-Identifier: MIT
#include "io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

enum { IO_READ, IO_PREAD, IO_WRITE };

static ssize_t transfer(int how, int fd, char *buf, size_t n, off_t at)
{
	switch (how) {
	case IO_READ:
		return read(fd, buf, n);
	case IO_PREAD:
		return pread(fd, buf, n, at);
	default:
		return write(fd, buf, n);
	}
}

// Goes on after an interrupted or partial transfer; stops at an end of
// file (a transfer of 0 bytes) or an error.
static ssize_t transfer_full(int how, int fd, char *buf, size_t n, off_t at)
{
	size_t done = 0;

	while (done < n) {
		ssize_t got = transfer(how, fd, buf + done, n - done, at + (off_t)done);

		if (got < 0 && errno == EINTR)
			continue;
		if (got < 0)
			return -1;
		if (got == 0)
			break;
		done += (size_t)got;
	}
	return (ssize_t)done;
}

ssize_t read_full(int fd, void *buf, size_t n)
{
	return transfer_full(IO_READ, fd, (char *)buf, n, 0);
}

ssize_t pread_full(int fd, void *buf, size_t n, off_t at)
{
	return transfer_full(IO_PREAD, fd, (char *)buf, n, at);
}

// write() only reads the buffer: the cast drops const for the shared loop.
ssize_t write_full(int fd, const void *buf, size_t n)
{
	return transfer_full(IO_WRITE, fd, (char *)buf, n, 0);
}

// IMAGE_OK when all n bytes were read, else short (premature end of
// file) or IMAGE_READ_ERROR.
static int read_words(int fd, unsigned char *buf, size_t n, int short_verdict)
{
	ssize_t got = read_full(fd, buf, n);

	if (got < 0)
		return IMAGE_READ_ERROR;
	return (size_t)got == n ? IMAGE_OK : short_verdict;
}

int read_image_header(int fd, struct image_header *h)
{
	unsigned char buf[IMAGE_TABLE_SIZE];
	int r;

	if (lseek(fd, IMAGE_PREFIX_LENS_AT, SEEK_SET) < 0)
		return IMAGE_SEEK_ERROR;
	r = read_words(fd, buf, (size_t)2 * IMAGE_WORD, IMAGE_SHORT_HEADER);
	if (r != IMAGE_OK)
		return r;
	h->prefix_len1 = get_le32(buf);
	h->prefix_len2 = get_le32(buf + 4);

	int64_t at = table_offset(h->prefix_len1, h->prefix_len2);
	if (at < 0 || lseek(fd, (off_t)at, SEEK_SET) < 0)
		return IMAGE_SEEK_ERROR;
	r = read_words(fd, buf, IMAGE_TABLE_SIZE, IMAGE_SHORT_TABLE);
	if (r != IMAGE_OK)
		return r;
	h->kimage_len = get_le32(buf);
	h->rimage_len = get_le32(buf + 4);
	h->cimage_len = get_le32(buf + 8);
	return IMAGE_OK;
}

int install_verdict(int fd, const struct image_header *h, int part,
		    struct component *c)
{
	*c = select_component(h, part);
	if (c->len == 0)
		return IMAGE_OK;
	off_t image_size = lseek(fd, 0, SEEK_END);
	if (image_size < 0)
		return IMAGE_SEEK_ERROR;
	return check_component(h, part, image_size);
}

void print_refusal(FILE *out, int verdict, const char *image_path, int part,
		   int err)
{
	if (verdict == IMAGE_READ_ERROR)
		fprintf(out, "read error on %s: %s", image_path, strerror(err));
	else if (verdict < IMAGE_NEGATIVE_LENGTH)
		fprintf(out, "bad image %s: %s", image_path, verdict_text(verdict));
	else
		fprintf(out, "bad image %s: %s %s", image_path, partition_names[part],
			verdict_text(verdict));
}
