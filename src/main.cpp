// SPDX-License-Identifier: MIT
// fwinstall PARTITION IMAGE: write one component of a firmware image to
// the MTD partition labelled PARTITION.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fatal.h"
#include "image.h"
#include "mtd/copy.h"
#include "mtd/mtd.h"
#include "version.h"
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

[[noreturn]] static void fatal_refusal(enum image_verdict verdict, const char *image_path, int part)
{
	if (verdict == IMAGE_SEEK_ERROR)
		fatal("lseek error \n");
	print_refusal(stderr, verdict, image_path, part, errno);
	fatal("\n");
}

static void read_header_or_die(int image_fd, const char *image_path,
			       struct image_header *h)
{
	enum image_verdict verdict = read_image_header(image_fd, h);

	if (verdict != IMAGE_OK)
		fatal_refusal(verdict, image_path, -1);
}

static const char usage_text[] =
	"usage: %s Kimage|Rimage|Dimage|Cimage IMAGE\n"
	"       %s --check Kimage|Rimage|Dimage|Cimage IMAGE\n"
	"       %s --help | --version\n";

// Checks the component against the image before anything is erased,
// then looks the partition up and writes it (or, with check, says what
// would be written). A zero length, or a partition that is not listed,
// ends the run quietly (with check, saying so).
static int install(int part, int image_fd, const char *image_path,
		   const struct image_header *h, bool check)
{
	const char *name = partition_names[part];
	struct component c;
	enum image_verdict verdict = install_verdict(image_fd, h, part, &c);

	if (verdict != IMAGE_OK)
		fatal_refusal(verdict, image_path, part);
	struct vouch v;
	expect_component_sha256(vouch_or_exit(image_fd, image_path, h, part, FWINSTALL_KEY_DIR, &v),
				part);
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
			printf("%s: nothing to write: no MTD partition is labelled %s\n",
			       progname, name);
		return 0;
	}
	int r;
	if (check) {
		r = check2mtd(mtd_index, image_fd, c.len, image_path, (int32_t)c.offset, name);
		if (r == 0)
			print_vouch(&v, image_path, part);
	} else
		r = write2mtd(mtd_index, image_fd, c.len, image_path, (int32_t)c.offset, name);
	return r == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
	struct image_header h;
	bool check = false;

	if (argc > 0 && argv[0][0])
		progname = base_name(argv[0]);
	open_standard_fds_or_die();
	refuse_mtd_stdio_or_exit();
	// Progress is best effort: a closed pipe or a lost terminal must not
	// stop a run half way; the exit status stays the truth.
	(void)signal(SIGPIPE, SIG_IGN);
	(void)signal(SIGHUP, SIG_IGN);
	// Options come first; any other first word is a partition name.
	if (argc > 1 && strcmp(argv[1], "--help") == 0) {
		printf(usage_text, progname, progname, progname);
		return 0;
	}
	if (argc > 1 && strcmp(argv[1], "--version") == 0) {
		print_version(stdout, progname, FWINSTALL_VERSION);
		return 0;
	}
	bool skip = argc > 1 && strcmp(argv[1], "--skip-unchanged") == 0;
	if (skip) {
		argc--;
		argv++;
	}
	if (argc > 1 && strcmp(argv[1], "--check") == 0) {
		check = true;
		argc--;
		argv++;
	}
	if (!skip && argc > 1 && strcmp(argv[1], "--skip-unchanged") == 0) {
		skip = true;
		argc--;
		argv++;
	}
	set_skip_unchanged(skip);
	if (argc < 3)
		fatal(check ? "usage: %s --check Kimage|Rimage|Dimage|Cimage IMAGE\n"
			    : "usage: %s Kimage|Rimage|Dimage|Cimage IMAGE\n",
		      progname);
	const char *image_path = argv[2];
	int image_fd = open_image_or_die(image_path);
	read_header_or_die(image_fd, image_path, &h);
	printf("%d\t%d\t%d\n", h.kimage_len, h.rimage_len, h.cimage_len);

	int part = partition_index(argv[1]);
	if (part < 0)
		fatal("Please enter mtd partition name\n");
	int status = install(part, image_fd, image_path, &h, check);
	close(image_fd);
	return status;
}
