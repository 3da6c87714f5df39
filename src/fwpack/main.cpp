// SPDX-License-Identifier: MIT
// fwpack: make, list and unpack the firmware images fwinstall reads. This
// file is its command line: the usage, the options, the usage errors and
// the choice of command.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "../version.h"
#include "fwpack.h"
#include "output.h"

static const char usage_text[] =
	"usage: fwpack create [-k KIMAGE] [-r RIMAGE] [-c CIMAGE] [-p PREFIX]... [-w WORD0]\n"
	"                     [--sign SECRETKEY]... -o IMAGE\n"
	"       fwpack list IMAGE\n"
	"       fwpack extract IMAGE Kimage|Rimage|Dimage|Cimage [-o OUT]\n"
	"       fwpack --help | --version\n";

static const char help_text[] =
	"Makes, lists and takes apart the firmware images fwinstall installs.\n"
	"\n"
	"create   writes IMAGE from the given files; a component left out has\n"
	"         length 0; the manifest of the components' SHA-256 opens the\n"
	"         prefix area, up to two -p files follow it, in order; WORD0 is\n"
	"         decimal or 0x hex (default 0); each --sign key (a minisign\n"
	"         secret key; its passphrase from the terminal, else a line of\n"
	"         standard input) signs the manifest\n"
	"list     shows the layout of IMAGE and what fwinstall does with each\n"
	"         partition; status 1 when it refuses any of them\n"
	"extract  writes the bytes fwinstall writes to the partition to OUT\n"
	"         (default: standard output)\n"
	"An IMAGE, KIMAGE, RIMAGE, CIMAGE, PREFIX or OUT of - is standard input\n"
	"or output.\n"
	"\n"
	"Options:\n"
	"  -k, --kimage KIMAGE   the Kimage component (create)\n"
	"  -r, --rimage RIMAGE   the Rimage component, which Dimage shares (create)\n"
	"  -c, --cimage CIMAGE   the Cimage component (create)\n"
	"  -p, --prefix PREFIX   a file of the prefix area, up to two (create)\n"
	"  -w, --word0 WORD0     the image's first word (create)\n"
	"  -o, --output OUT      the image (create) or the component (extract)\n"
	"      --sign SECRETKEY  a minisign secret key to sign with (create)\n"
	"      --help            print this help\n"
	"      --version         print the version\n"
	"\n"
	"The manual: man 1 fwpack\n";

int usage_error(const char *why)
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

int usage_error_word(const char *what, const char *word, const char *then)
{
	fprintf(stderr, "fwpack: %s ", what);
	print_word(stderr, word);
	fprintf(stderr, "%s\n", then);
	fputs(usage_text, stderr);
	return 2;
}

bool has_create_options(const struct options *o)
{
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (o->input[i])
			return true;
	return o->word0_set || o->nr_signs > 0;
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

enum { OPT_HELP = 256, OPT_VERSION, OPT_SIGN };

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
	case OPT_SIGN:
		if (o->nr_signs == MANIFEST_MAX_SIGNATURES)
			return usage_error("at most 16 --sign keys");
		o->sign[o->nr_signs++] = arg;
		return 0;
	default:
		return usage_error(nullptr);
	}
}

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
		{ "sign", required_argument, nullptr, OPT_SIGN },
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
			print_version(stdout, "fwpack", FWPACK_VERSION);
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

int main(int argc, char **argv)
{
	struct options o = {};

	remove_temp_on_stop_signals();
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
