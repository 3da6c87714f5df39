// SPDX-License-Identifier: MIT
// fwpack's options: where each goes, and the usage errors of a value
// given twice or out of range.
#include "options.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "../version.h"
#include "usage.h"

bool has_create_options(const struct options *o)
{
	for (int i = 0; i < PACK_NR_INPUTS; i++)
		if (o->input[i])
			return true;
	return o->word0_set || o->nr_signs > 0 || o->passphrase_file || has_release_options(o);
}

bool has_release_options(const struct options *o)
{
	return o->nr_compatible > 0 || o->version_string || o->rollback_index_set;
}

// Digits only, up to 4294967295: strtoul would also take blanks, a sign
// and 0x.
static int parse_rollback_index(const char *s, uint32_t *index)
{
	uint64_t v = 0;
	size_t n = strlen(s);

	if (n < 1 || n > 10)
		return -1;
	for (size_t i = 0; i < n; i++) {
		if (!isdigit((unsigned char)s[i]))
			return -1;
		v = v * 10 + (uint64_t)(s[i] - '0');
	}
	if (v > UINT32_MAX)
		return -1;
	*index = (uint32_t)v;
	return 0;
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
	print_usage(stderr);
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

enum {
	OPT_HELP = 256,
	OPT_SIGN,
	OPT_PASSPHRASE_FILE,
	OPT_COMPATIBLE,
	OPT_RELEASE_VERSION,
	OPT_ROLLBACK_INDEX,
};

static int add_compatible(struct options *o, const char *arg)
{
	if (!manifest_string_ok(arg))
		return usage_error("a --compatible string is 1 to 64 printable ASCII characters");
	for (int i = 0; i < o->nr_compatible; i++)
		if (strcmp(o->compatible[i], arg) == 0)
			return usage_error_word("--compatible", arg, " given twice");
	if (o->nr_compatible == MANIFEST_MAX_COMPATIBLE)
		return usage_error("at most 8 --compatible strings");
	o->compatible[o->nr_compatible++] = arg;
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
	case OPT_SIGN:
		if (o->nr_signs == MANIFEST_MAX_SIGNATURES)
			return usage_error("at most 16 --sign keys");
		o->sign[o->nr_signs++] = arg;
		return 0;
	case OPT_PASSPHRASE_FILE:
		if (o->passphrase_file)
			return given_twice(opt, longopt);
		o->passphrase_file = arg;
		return 0;
	case OPT_COMPATIBLE:
		return add_compatible(o, arg);
	case OPT_RELEASE_VERSION:
		if (o->version_string)
			return given_twice(opt, longopt);
		if (!manifest_string_ok(arg))
			return usage_error("the --version string is 1 to 64 printable ASCII characters");
		o->version_string = arg;
		return 0;
	case OPT_ROLLBACK_INDEX:
		if (o->rollback_index_set)
			return given_twice(opt, longopt);
		if (parse_rollback_index(arg, &o->rollback_index) < 0)
			return usage_error("--rollback-index must be a decimal number from 0 to 4294967295");
		o->rollback_index_set = true;
		return 0;
	default:
		return usage_error(nullptr);
	}
}

int parse_options(int argc, char **argv, struct options *o)
{
	static const struct option longopts[] = {
		{ "kimage", required_argument, nullptr, 'k' },
		{ "rimage", required_argument, nullptr, 'r' },
		{ "cimage", required_argument, nullptr, 'c' },
		{ "prefix", required_argument, nullptr, 'p' },
		{ "word0", required_argument, nullptr, 'w' },
		{ "output", required_argument, nullptr, 'o' },
		{ "sign", required_argument, nullptr, OPT_SIGN },
		{ "passphrase-file", required_argument, nullptr, OPT_PASSPHRASE_FILE },
		{ "compatible", required_argument, nullptr, OPT_COMPATIBLE },
		{ "version", required_argument, nullptr, OPT_RELEASE_VERSION },
		{ "rollback-index", required_argument, nullptr, OPT_ROLLBACK_INDEX },
		{ "help", no_argument, nullptr, OPT_HELP },
		{},
	};
	int opt, longindex = -1;

	// fwpack's own version only as the whole line: anywhere else
	// --version takes create's version string.
	if (argc == 2 && strcmp(argv[1], "--version") == 0) {
		print_version(stdout, "fwpack", FWPACK_VERSION);
		exit(0);
	}
	while ((opt = getopt_long(argc, argv, "k:r:c:p:w:o:h", longopts, &longindex)) != -1) {
		if (opt == OPT_HELP || opt == 'h') {
			print_usage(stdout);
			print_help(stdout);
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
