// SPDX-License-Identifier: MIT
// fwpack extract: the bytes fwinstall writes to a partition, to a file
// (through a temporary file) or to standard output.
#include "fwpack.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "../image.h"
#include "fail.h"
#include "output.h"

static int extract_to(int image_fd, const struct component *c,
		      const char *image_path, const char *out)
{
	bool to_stdout = !out || strcmp(out, "-") == 0;

	// A component is binary: on a terminal it would be noise, and could
	// change the terminal's settings. The image's own refusal comes first.
	if (to_stdout && isatty(STDOUT_FILENO))
		return fail("standard output is a terminal: give -o OUT or redirect it");
	int fd = to_stdout ? STDOUT_FILENO : open_temp(out);

	if (fd < 0)
		return temp_failure(fd, out);
	// A zero-length component may sit at a negative offset: no seek.
	enum pack_result r = c->len == 0 ? PACK_OK
		: lseek(image_fd, (off_t)c->offset, SEEK_SET) < 0 ? PACK_READ_ERROR
		: copy_bytes(image_fd, fd, c->len);
	if (r == PACK_READ_ERROR)
		fail("read error on %s: %s", image_path, strerror(errno));
	else if (r == PACK_SHORT_INPUT)
		fail("%s changed size while it was copied", image_path);
	else if (r != PACK_OK)
		fail("write error on %s: %s", to_stdout ? "standard output" : out,
		     strerror(errno));
	if (to_stdout)
		return r != PACK_OK;
	if (r != PACK_OK) {
		discard_temp(fd);
		return 1;
	}
	return commit_temp(fd, out);
}

// The component of partition part, if fwinstall would write it.
static int extract_part(int fd, const char *path, int part, const char *out)
{
	struct image_header h;
	struct component c;
	enum image_verdict verdict = read_image_header(fd, &h);

	if (verdict == IMAGE_OK)
		verdict = install_verdict(fd, &h, part, &c);
	if (verdict == IMAGE_OK)
		return extract_to(fd, &c, path, out);
	int err = errno;	// fputs may change it

	fputs("fwpack: ", stderr);
	print_refusal(stderr, verdict, path, part, err);
	return fail_end();
}

int cmd_extract(const struct options *o)
{
	if (o->nr_args != 3 || has_create_options(o))
		return usage_error("extract takes IMAGE NAME [-o OUT]");
	const char *path = input_name(o->args[1]);
	int part = partition_index(o->args[2]);
	if (part < 0)
		return usage_error_word("unknown partition name", o->args[2],
					": NAME must be Kimage, Rimage, Dimage or Cimage");
	int fd = open_input(o->args[1]);
	if (fd < 0)
		return fail("can't open %s: %s", path, strerror(errno));
	int r = check_output(o->out, &fd, 1);
	if (r == 0)
		r = extract_part(fd, path, part, o->out);
	close(fd);
	return r;
}
