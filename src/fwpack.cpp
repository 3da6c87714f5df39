// SPDX-License-Identifier: MIT
// fwpack: make, list and unpack the firmware images fwinstall reads.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "image.h"
#include "io.h"
#include "pack.h"
#include "mtd/mtd.h"

static const char usage_text[] =
	"usage: fwpack create [-k KIMAGE] [-r RIMAGE] [-c CIMAGE] [-p PREFIX]... [-w WORD0] -o IMAGE\n"
	"       fwpack list IMAGE\n"
	"       fwpack extract IMAGE Kimage|Rimage|Dimage|Cimage [-o OUT]\n"
	"       fwpack --help | --version\n";

static const char help_text[] =
	"\n"
	"create   writes IMAGE from the given files; a component left out has\n"
	"         length 0; up to two -p files form the prefix area, in order;\n"
	"         WORD0 is decimal or 0x hex (default 0)\n"
	"list     shows the layout of IMAGE and what fwinstall does with each\n"
	"         partition; status 1 when it refuses any of them\n"
	"extract  writes the bytes fwinstall writes to the partition to OUT\n"
	"         (default: standard output)\n";

struct options {
	const char *input[PACK_NR_INPUTS];
	int nr_prefixes;
	int32_t word0;
	bool word0_set;
	const char *out;
	const char *args[3];	// command and its operands
	int nr_args;
};

static int fail(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static int fail(const char *fmt, ...)
{
	va_list ap;

	fputs("fwpack: ", stderr);
	va_start(ap, fmt);
	vfprintf(stderr, fmt, ap);
	va_end(ap);
	fputc('\n', stderr);
	return 1;
}

// The end of a message begun on standard error with "fwpack: ".
static int fail_end(void)
{
	fputc('\n', stderr);
	return 1;
}

// A message (or none, when getopt has printed one), then the usage.
static int usage_error(const char *why)
{
	if (why)
		fprintf(stderr, "fwpack: %s\n", why);
	fputs(usage_text, stderr);
	return 2;
}

// A word of the command line in single quotes, its control characters
// and backslashes as \ooo (as mountinfo shows them), so the message stays
// one line whatever the word holds.
static void print_word(FILE *out, const char *word)
{
	fputc('\'', out);
	for (const unsigned char *p = (const unsigned char *)word; *p; p++)
		if (*p < 0x20 || *p == 0x7f || *p == '\\')
			fprintf(out, "\\%03o", *p);
		else
			fputc(*p, out);
	fputc('\'', out);
}

// "fwpack: WHAT 'WORD'THEN", then the usage.
static int usage_error_word(const char *what, const char *word, const char *then)
{
	fprintf(stderr, "fwpack: %s ", what);
	print_word(stderr, word);
	fprintf(stderr, "%s\n", then);
	fputs(usage_text, stderr);
	return 2;
}

// Decimal (negative too) or 0x hex, anything that fits 32 bits.
static int parse_word0(const char *s, int32_t *word0)
{
	bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
	const char *digits = hex ? s + 2 : s[0] == '-' ? s + 1 : s;
	char *end;
	long long v;

	// strtoll would also take spaces, a sign after 0x and octal.
	if (!(hex ? isxdigit((unsigned char)*digits) : isdigit((unsigned char)*digits)))
		return -1;
	errno = 0;
	v = hex ? (long long)strtoull(digits, &end, 16) : strtoll(s, &end, 10);
	if (errno || *end || v < INT32_MIN || v > (long long)UINT32_MAX)
		return -1;
	*word0 = (int32_t)(uint32_t)v;	// modular, as the image stores it
	return 0;
}

// An option that takes one value, given again: the option as it was
// written the second time (-k or --kimage).
static int given_twice(int opt, const struct option *longopt)
{
	if (longopt)
		fprintf(stderr, "fwpack: --%s given more than once\n", longopt->name);
	else
		fprintf(stderr, "fwpack: -%c given more than once\n", opt);
	fputs(usage_text, stderr);
	return 2;
}

static int set_input(struct options *o, int i, int opt, const struct option *longopt,
		     const char *arg)
{
	if (o->input[i])
		return given_twice(opt, longopt);
	o->input[i] = arg;
	return 0;
}

// longopt is the long option given, or null for a short one.
static int set_option(struct options *o, int opt, const struct option *longopt,
		      const char *arg)
{
	switch (opt) {
	case 'k':
		return set_input(o, PACK_KIMAGE, opt, longopt, arg);
	case 'r':
		return set_input(o, PACK_RIMAGE, opt, longopt, arg);
	case 'c':
		return set_input(o, PACK_CIMAGE, opt, longopt, arg);
	case 'p':
		if (o->nr_prefixes == 2)
			return usage_error("at most two -p PREFIX files");
		o->input[PACK_PREFIX1 + o->nr_prefixes++] = arg;
		return 0;
	case 'w':
		if (o->word0_set)
			return given_twice(opt, longopt);
		if (parse_word0(arg, &o->word0) < 0)
			return usage_error("WORD0 must be a 32-bit decimal or 0x hex number");
		o->word0_set = true;
		return 0;
	case 'o':
		if (o->out)
			return given_twice(opt, longopt);
		o->out = arg;
		return 0;
	default:
		return usage_error(nullptr);
	}
}

enum { OPT_HELP = 256, OPT_VERSION };

// Options may come anywhere on the line; the command is the first operand.
static int parse_options(int argc, char **argv, struct options *o)
{
	static const struct option longopts[] = {
		{ "kimage", required_argument, nullptr, 'k' },
		{ "rimage", required_argument, nullptr, 'r' },
		{ "cimage", required_argument, nullptr, 'c' },
		{ "prefix", required_argument, nullptr, 'p' },
		{ "word0", required_argument, nullptr, 'w' },
		{ "output", required_argument, nullptr, 'o' },
		{ "help", no_argument, nullptr, OPT_HELP },
		{ "version", no_argument, nullptr, OPT_VERSION },
		{},
	};
	int opt, longindex = -1;

	while ((opt = getopt_long(argc, argv, "k:r:c:p:w:o:", longopts, &longindex)) != -1) {
		if (opt == OPT_HELP) {
			fputs(usage_text, stdout);
			fputs(help_text, stdout);
			exit(0);
		}
		if (opt == OPT_VERSION) {
			puts("fwpack " FWPACK_VERSION);
			exit(0);
		}
		int r = set_option(o, opt, longindex >= 0 ? &longopts[longindex] : nullptr, optarg);
		if (r)
			return r;
		longindex = -1;	// set again only by a long option
	}
	for (; optind < argc; optind++) {
		if (o->nr_args == 3)
			return usage_error("too many operands");
		o->args[o->nr_args++] = argv[optind];
	}
	return 0;
}

// Output goes to a temporary file beside the target, renamed over it
// only when complete, so the target is never half written. The one
// temporary file of a run is removed when a signal that would end
// fwpack arrives while it exists; temp_live changes only while those
// signals are blocked.
static char temp_path[PATH_MAX];
static volatile sig_atomic_t temp_live;

static void on_stop_signal(int sig)
{
	if (temp_live)
		unlink(temp_path);
	temp_live = 0;
	(void)signal(sig, SIG_DFL);
	(void)raise(sig);	// delivered when the handler returns: ends as before
}

// Every signal whose default action ends the process and that comes
// from outside it (kill, the terminal, a timer, a resource limit such
// as ulimit -f, a closed pipe), plus the real-time signals. The signals
// of a fault in fwpack itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGABRT, SIGSYS) keep their default action, core dump and sanitizer
// report untouched.
static const int stop_signals[] = {
	SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
	SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
#ifdef SIGSTKFLT
	SIGSTKFLT,
#endif
#ifdef SIGPWR
	SIGPWR,
#endif
};

static void stop_signal_set(sigset_t *set)
{
	sigemptyset(set);
	for (int sig : stop_signals)
		sigaddset(set, sig);
	for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
		sigaddset(set, sig);
}

// A signal ignored when fwpack started stays ignored.
static void catch_stop_signals(void)
{
	struct sigaction sa = {};

	sa.sa_handler = on_stop_signal;
	stop_signal_set(&sa.sa_mask);	// one handler at a time
	for (int sig = 1; sig < NSIG; sig++) {
		struct sigaction old;

		if (sigismember(&sa.sa_mask, sig) != 1 || sigaction(sig, nullptr, &old) < 0 ||
		    old.sa_handler == SIG_IGN)
			continue;
		sigaction(sig, &sa, nullptr);
	}
}

static void block_stop_signals(sigset_t *old)
{
	sigset_t set;

	stop_signal_set(&set);
	sigprocmask(SIG_BLOCK, &set, old);
}

// The temporary file is gone or renamed: nothing is left to remove.
static void end_temp(const sigset_t *old, bool remove)
{
	int e = errno;

	if (remove)
		unlink(temp_path);
	temp_live = 0;
	sigprocmask(SIG_SETMASK, old, nullptr);
	errno = e;
}

static int make_temp(void)
{
	sigset_t old;

	block_stop_signals(&old);
	int fd = mkstemp(temp_path);
	temp_live = fd >= 0;
	sigprocmask(SIG_SETMASK, &old, nullptr);
	return fd;
}

static void discard_temp(int fd)
{
	sigset_t old;

	close(fd);
	block_stop_signals(&old);
	end_temp(&old, true);
}

enum { TEMP_OWNER_FAILED = -2 };

// A temporary file for target, or -1 (or TEMP_OWNER_FAILED) with errno.
static int open_temp(const char *target)
{
	const char *slash = strrchr(target, '/');
	int dir_len = slash ? (int)(slash - target + 1) : 0;
	const char *base = slash ? slash + 1 : target;

	if (snprintf(temp_path, PATH_MAX, "%.*s.%s.XXXXXX", dir_len, target, base) >= PATH_MAX) {
		errno = ENAMETOOLONG;
		return -1;
	}
	int fd = make_temp();
	if (fd < 0)
		return -1;
	// mkstemp makes it private; a new image gets the usual mode, one that
	// replaces a file gets that file's mode (a private image stays
	// private), and its owner and group when root replaces it. The owner
	// comes first: a change of owner clears the set-ID bits.
	struct stat st;
	mode_t mode;
	if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
		if (geteuid() == 0 && fchown(fd, st.st_uid, st.st_gid) < 0) {
			int e = errno;

			discard_temp(fd);
			errno = e;
			return TEMP_OWNER_FAILED;
		}
		mode = st.st_mode & 07777;
	} else {
		mode_t mask = umask(0);

		umask(mask);
		mode = 0666 & ~mask;
	}
	if (fchmod(fd, mode) < 0) {
		discard_temp(fd);
		return -1;
	}
	return fd;
}

// The message for a failed open_temp(), with its errno.
static int temp_failure(int r, const char *target)
{
	if (r == TEMP_OWNER_FAILED)
		return fail("can't keep the owner and group of %s: %s",
			    target, strerror(errno));
	return fail("can't create a temporary file for %s: %s", target,
		    strerror(errno));
}

// The directory entry of the rename is made durable too; a failure
// there does not undo an image that is already in place.
static void sync_dir(const char *target)
{
	const char *slash = strrchr(target, '/');
	char dir[PATH_MAX];

	snprintf(dir, sizeof dir, "%.*s", slash ? (int)(slash - target + 1) : 1,
		 slash ? target : ".");
	int fd = open(dir, O_RDONLY | O_DIRECTORY);
	if (fd >= 0) {
		fsync(fd);
		close(fd);
	}
}

static int commit_temp(int fd, const char *target)
{
	sigset_t old;

	if (fsync(fd) < 0) {
		fail("write error on %s: %s", target, strerror(errno));
		discard_temp(fd);
		return 1;
	}
	if (close(fd) < 0) {
		fail("write error on %s: %s", target, strerror(errno));
		block_stop_signals(&old);
		end_temp(&old, true);
		return 1;
	}
	block_stop_signals(&old);
	if (rename(temp_path, target) < 0) {
		fail("can't rename %s to %s: %s", temp_path, target, strerror(errno));
		end_temp(&old, true);
		return 1;
	}
	end_temp(&old, false);
	sync_dir(target);
	return 0;
}

// "-" is standard input as an input, standard output as an output, in
// every command; messages name them so.
static bool is_stdio(const char *path)
{
	return strcmp(path, "-") == 0;
}

static const char *input_name(const char *path)
{
	return is_stdio(path) ? "standard input" : path;
}

static const char *output_name(const char *path)
{
	return !path || is_stdio(path) ? "standard output" : path;
}

// O_NONBLOCK so that a FIFO without a writer is opened at once instead
// of waiting for one (it is then refused: create takes regular files
// only, and list and extract can't position it); it is cleared right
// after, so every read waits as before.
static int open_input(const char *path)
{
	if (is_stdio(path))
		return dup(STDIN_FILENO);
	int fd = open(path, O_RDONLY | O_NONBLOCK);
	if (fd < 0)
		return -1;
	int flags = fcntl(fd, F_GETFL);
	if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
		int e = errno;

		close(fd);
		errno = e;
		return -1;
	}
	return fd;
}

// fwpack replaces nothing but a regular file (a directory is left to
// the rename, which refuses it), never one of its own inputs, and never
// writes flash: standard output, written in place, must not be an MTD
// device.
static int check_output(const char *out, const int in_fds[], int nr_inputs)
{
	const char *name = output_name(out);
	bool to_stdout = !out || is_stdio(out);
	struct stat st, in;

	if ((to_stdout ? fstat(STDOUT_FILENO, &st) : stat(out, &st)) < 0)
		return 0;	// a new file
	if (to_stdout && is_mtd_node(st.st_mode, st.st_rdev))
		return fail("%s is an MTD device", name);
	if (!to_stdout && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
		return fail("%s is not a regular file", name);
	for (int i = 0; i < nr_inputs; i++)
		if (in_fds[i] >= 0 && fstat(in_fds[i], &in) == 0 &&
		    in.st_dev == st.st_dev && in.st_ino == st.st_ino)
			return fail("%s is also an input", name);
	return 0;
}

static int open_inputs(const struct options *o, int fds[PACK_NR_INPUTS],
		       int64_t sizes[PACK_NR_INPUTS])
{
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		fds[i] = -1;
		sizes[i] = 0;
	}
	for (int i = 0; i < PACK_NR_INPUTS; i++) {
		struct stat st;

		if (!o->input[i])
			continue;
		const char *name = input_name(o->input[i]);
		fds[i] = open_input(o->input[i]);
		if (fds[i] < 0)
			return fail("can't open %s: %s", name, strerror(errno));
		if (fstat(fds[i], &st) < 0)
			return fail("can't stat %s: %s", name, strerror(errno));
		// Only a regular file has a size known before it is read.
		if (!S_ISREG(st.st_mode))
			return fail("%s is not a regular file", name);
		sizes[i] = st.st_size;
	}
	return 0;
}

static void close_inputs(const int fds[PACK_NR_INPUTS])
{
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (fds[i] >= 0)
			close(fds[i]);
}

static int pack_failure(int r, int bad, const struct options *o)
{
	const char *name = bad < 0 ? output_name(o->out) : input_name(o->input[bad]);

	switch (r) {
	case PACK_READ_ERROR:
		return fail("read error on %s: %s", name, strerror(errno));
	case PACK_SHORT_INPUT:
	case PACK_LONG_INPUT:
		return fail("%s changed size while it was copied", name);
	default:
		return fail("write error on %s: %s", name, strerror(errno));
	}
}

static int write_image(const struct options *o, const struct image_header *h,
		       const int fds[PACK_NR_INPUTS])
{
	int bad;

	if (is_stdio(o->out)) {
		// Appending, every write would land at the end, not in its place.
		if (fcntl(STDOUT_FILENO, F_GETFL) & O_APPEND)
			return fail("standard output is open for appending");
		int r = pack_write(STDOUT_FILENO, h, fds, &bad);
		return r == PACK_OK ? 0 : pack_failure(r, bad, o);
	}
	int fd = open_temp(o->out);
	if (fd < 0)
		return temp_failure(fd, o->out);
	int r = pack_write(fd, h, fds, &bad);
	if (r != PACK_OK) {
		pack_failure(r, bad, o);	// before close() can change errno
		discard_temp(fd);
		return 1;
	}
	return commit_temp(fd, o->out);
}

static int cmd_create(const struct options *o)
{
	int fds[PACK_NR_INPUTS];
	int64_t sizes[PACK_NR_INPUTS];
	struct image_header h;

	if (o->nr_args != 1)
		return usage_error("create takes no operands");
	if (!o->out)
		return usage_error("create needs -o IMAGE");
	int r = open_inputs(o, fds, sizes);
	if (r == 0)
		r = check_output(o->out, fds, PACK_NR_INPUTS);
	if (r == 0 && pack_header(&h, o->word0, sizes) < 0)
		r = fail("%s would be larger than %" PRId64 " bytes", output_name(o->out),
			 IMAGE_MAX);
	if (r == 0)
		r = write_image(o, &h, fds);
	close_inputs(fds);
	return r;
}

// Inputs and WORD0 mean nothing to list and extract.
static bool has_create_options(const struct options *o)
{
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (o->input[i])
			return true;
	return o->word0_set;
}

static void print_field(const char *name, bool known, int64_t v)
{
	if (known)
		printf("%-12s %" PRId64 "\n", name, v);
	else
		printf("%-12s -\n", name);
}

static void print_row(const char *name, const struct component *c,
		      const char *why, const char *detail)
{
	char offset[24] = "-", len[16] = "-";

	if (c) {
		snprintf(offset, sizeof offset, "%" PRId64, c->offset);
		snprintf(len, sizeof len, "%" PRId32, c->len);
	}
	printf("%-9s %12s %11s  ", name, offset, len);
	if (why)
		printf("refused: %s%s%s\n", why, detail ? ": " : "", detail ? detail : "");
	else if (!c || c->len == 0)	// c is only left out with a reason
		printf("nothing: zero length\n");
	else
		printf("write %" PRId32 " bytes\n", c->len);
}

// word0 is the first word of the image; fwinstall never reads it.
static void print_word0(int fd)
{
	unsigned char buf[IMAGE_WORD];

	if (pread(fd, buf, sizeof buf, 0) == (ssize_t)sizeof buf)
		printf("%-12s 0x%08" PRIx32 "\n", "word0", (uint32_t)get_le32(buf));
	else
		printf("%-12s -\n", "word0");
}

// The header fields a failed read_image_header() still leaves known.
static void print_header(int fd, int rc, const struct image_header *h)
{
	bool lens = rc == IMAGE_OK || rc == IMAGE_SHORT_TABLE ||
		    (rc == IMAGE_SEEK_ERROR &&
		     table_offset(h->prefix_len1, h->prefix_len2) < 0);
	bool table = lens && rc != IMAGE_SEEK_ERROR;
	struct stat st;
	bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

	print_word0(fd);
	print_field("prefix_len1", lens, h->prefix_len1);
	print_field("prefix_len2", lens, h->prefix_len2);
	print_field("data_start", table, data_start(h));
	print_field("file_size", sized, sized ? st.st_size : 0);
	printf("%-9s %12s %11s  %s\n", "partition", "offset", "length", "fwinstall");
}

static int cmd_list(const struct options *o)
{
	struct image_header h = {};
	int refused = 0;

	if (o->nr_args != 2 || o->out || has_create_options(o))
		return usage_error("list takes IMAGE only");
	int fd = open_input(o->args[1]);
	if (fd < 0)
		return fail("can't open %s: %s", input_name(o->args[1]), strerror(errno));
	int rc = read_image_header(fd, &h);
	const char *detail = rc == IMAGE_READ_ERROR ? strerror(errno) : nullptr;

	print_header(fd, rc, &h);
	for (int part = 0; part < NR_PARTITIONS; part++) {
		struct component c;
		const char *why = verdict_text(list_verdict(fd, rc, &h, part, &c));

		print_row(partition_names[part], rc != IMAGE_OK ? nullptr : &c, why, detail);
		refused |= why != nullptr;
	}
	close(fd);
	// A listing cut short must not pass for a verdict.
	if (fflush(stdout) != 0)
		return fail("write error on standard output: %s", strerror(errno));
	return refused;
}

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
	int r = c->len == 0 ? PACK_OK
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
	int verdict = read_image_header(fd, &h);

	if (verdict == IMAGE_OK)
		verdict = install_verdict(fd, &h, part, &c);
	if (verdict == IMAGE_OK)
		return extract_to(fd, &c, path, out);
	int err = errno;	// fputs may change it

	fputs("fwpack: ", stderr);
	print_refusal(stderr, verdict, path, part, err);
	return fail_end();
}

static int cmd_extract(const struct options *o)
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

int main(int argc, char **argv)
{
	struct options o = {};

	catch_stop_signals();
	argv[0] = (char *)"fwpack";	// the name getopt puts in its messages
	int r = parse_options(argc, argv, &o);
	if (r)
		return r;
	if (o.nr_args == 0)
		return usage_error("no command");
	if (strcmp(o.args[0], "create") == 0)
		return cmd_create(&o);
	if (strcmp(o.args[0], "list") == 0)
		return cmd_list(&o);
	if (strcmp(o.args[0], "extract") == 0)
		return cmd_extract(&o);
	return usage_error_word("unknown command", o.args[0], "");
}
