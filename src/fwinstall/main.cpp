// SPDX-License-Identifier: MIT
// fwinstall [OPTION]... PARTITION IMAGE: write one component of a firmware
// image to the MTD partition labelled PARTITION.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "../image.h"
#include "../io.h"
#include "../memfile.h"
#include "../mtd/guard.h"
#include "../mtd/lineout.h"
#include "../mtd/lookup.h"
#include "../mtd/runopts.h"
#include "../mtd/write2mtd.h"
#include "../version.h"
#include "cmdline.h"
#include "fatal.h"
#include "vouch.h"

static const char *base_name(const char *path)
{
	const char *slash = strrchr(path, '/');

	return slash ? slash + 1 : path;
}

// A closed standard descriptor would be taken by the image or the
// device, and progress or messages would go there: each one that is
// closed is opened on /dev/null before anything else is opened.
static void open_standard_fds_or_die(void)
{
	for (int fd = 0; fd <= 2; fd++) {
		if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
			continue;
		if (open("/dev/null", O_RDWR) != fd)
			fatal("can't open file %s\n", "/dev/null");
	}
}

// O_NONBLOCK so that a FIFO without a writer is opened at once (and then
// refused, as it can't be positioned); it is cleared right after.
static int open_image_or_die(const char *image_path)
{
	int fd = open(image_path, O_RDONLY | O_NONBLOCK);

	if (fd < 0)
		fatal("can't open file %s\n", image_path);
	int flags = fcntl(fd, F_GETFL);
	if (flags >= 0)
		fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
	return fd;
}

// IMAGE "-": standard input, held whole in memory before anything else
// is done with it; from here on it is read as a file is.
static int hold_stdin_or_exit(void)
{
	int fd;
	int64_t size;

	switch (hold_stream(STDIN_FILENO, &fd, &size)) {
	case HOLD_OK:
		return fd;
	case HOLD_TERMINAL:
		refuse_exit("standard input is a terminal: give an image file or redirect it\n");
	case HOLD_READ_ERROR:
		print_read_error(stderr, "standard input", strerror(errno));
		fputc('\n', stderr);
		exit(1);
	case HOLD_NO_MEMORY:
		refuse_exit("can't hold standard input in memory: %s\n", strerror(errno));
	case HOLD_CUT_SHORT:
		refuse_exit("standard input ended after %lld bytes, shorter than its header says\n",
			    (long long)size);
	}
	abort();
}

// An lseek error has words of its own; the other refusals end the line
// that print_refusal() or print_header_refusal() began.
static void fatal_on_seek_error(enum image_verdict verdict)
{
	if (verdict == IMAGE_SEEK_ERROR)
		fatal("lseek error \n");
}

static void read_header_or_die(int image_fd, const char *image_path,
			       struct image_header *h)
{
	enum image_verdict verdict = read_image_header(image_fd, h);

	if (verdict == IMAGE_OK)
		return;
	fatal_on_seek_error(verdict);
	print_header_refusal(stderr, verdict, image_path, errno);
	fatal("\n");
}

// Checks the component against the image before anything is erased
// (the manifest's SHA-256 for it goes into opt), then looks the
// partition up and writes it (or, with --check, says what would be
// written). A zero length ends the run quietly (with --check, saying
// so), as does a partition that is not listed; with --check, that is a
// refusal: the board does not match the image.
static int install(enum partition part, int image_fd, const char *image_path,
		   const struct image_header *h, struct run_options *opt)
{
	bool check = opt->check;
	const char *name = partition_names[part];
	struct component c;
	enum image_verdict verdict = install_verdict(image_fd, h, part, &c);

	if (verdict != IMAGE_OK) {
		fatal_on_seek_error(verdict);
		print_refusal(stderr, verdict, image_path, part, errno);
		fatal("\n");
	}
	const struct device_files files = {
		FWINSTALL_KEY_DIR, FWINSTALL_COMPATIBLE_FILE, FWINSTALL_ROLLBACK_INDEX_FILE,
	};
	struct vouch v;
	opt->component_sha256 = vouch_or_exit(image_fd, image_path, h, part, &files, &v);
	if (c.len == 0) {
		if (check)
			printf("%s: nothing to write: the %s component of %s is empty\n",
			       progname, name, image_path);
		return 0;
	}

	char key[SEARCH_KEY_SIZE];
	search_key(part, key);
	int mtd_index = find_mtd_index(key);
	if (mtd_index == -1) {
		if (check)
			refuse_exit("no MTD partition is labelled %s\n", name);
		return 0;
	}
	int r = write2mtd(mtd_index, image_fd, c.len, image_path, (int32_t)c.offset, part, opt);
	if (check && r == 0) {
		print_vouch(&v, image_path, part);
		print_vouch_release(&v, image_path);
	}
	return r == 0 ? 0 : 1;
}

// The image as the run reads it, and the name its messages give it.
static int open_image(const char **image_path)
{
	if (strcmp(*image_path, "-") != 0)
		return open_image_or_die(*image_path);
	*image_path = "standard input";
	return hold_stdin_or_exit();
}

int main(int argc, char **argv)
{
	struct image_header h;

	if (argc > 0 && argv[0][0])
		progname = base_name(argv[0]);
	open_standard_fds_or_die();
	refuse_mtd_stdio_or_exit();
	// Progress is best effort: a closed pipe or a lost terminal must not
	// stop a run half way; the exit status stays the truth.
	(void)signal(SIGPIPE, SIG_IGN);
	(void)signal(SIGHUP, SIG_IGN);
	struct cmdline c = parse_cmdline(argc, argv);
	switch (c.verdict) {
	case CMDLINE_RUN:
		break;
	case CMDLINE_HELP:
		print_help(stdout, progname);
		return 0;
	case CMDLINE_VERSION:
		print_version(stdout, progname, FWINSTALL_VERSION);
		return 0;
	case CMDLINE_TOO_FEW:
	case CMDLINE_UNKNOWN_OPTION:
	case CMDLINE_OPTION_LATE:
	case CMDLINE_BAD_VALUE:
	case CMDLINE_TWICE:
		print_cmdline_refusal(stderr, &c, progname);
		exit(-1);
	}
	struct run_options opt = { .check = c.check, .skip_unchanged = c.skip,
				   .progress_fd = c.progress_fd, .component_sha256 = nullptr };
	if (opt.progress_fd >= 0)
		refuse_progress_fd_or_exit(opt.progress_fd);
	const char *image_path = c.image_path;
	int image_fd = open_image(&image_path);
	refuse_output_on_image_or_exit(image_fd, image_path, c.progress_fd);
	if (opt.progress_fd >= 0)
		opt.progress_fd = line_fd_of(opt.progress_fd);
	read_header_or_die(image_fd, image_path, &h);
	printf("%d\t%d\t%d\n", h.kimage_len, h.rimage_len, h.cimage_len);

	enum partition part;
	if (!partition_of_name(c.part_name, &part))
		fatal("Please enter mtd partition name\n");
	int status = install(part, image_fd, image_path, &h, &opt);
	close(image_fd);
	return status;
}
