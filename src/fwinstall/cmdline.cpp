// SPDX-License-Identifier: MIT
#include "cmdline.h"

#include <climits>
#include <cstdlib>
#include <cstring>

// In the order of enum cmdline_option.
const struct cmdline_option_row cmdline_options[NR_OPTIONS] = {
	{ "--check", nullptr, nullptr, false,
	  "stop before the first erase and say what it would write" },
	{ "--skip-unchanged", nullptr, nullptr, false,
	  "erase and write only the blocks that differ" },
	{ "--progress-fd", nullptr, "N", false,
	  "also write lines \"PHASE DONE TOTAL\" to descriptor N" },
	{ "--help", "-h", nullptr, true, "print this help" },
	{ "--version", nullptr, nullptr, true, "print the version" },
};

// Shared by the synopsis and by the plain usage line for too few words.
static const char partitions[] = "Kimage|Rimage|Dimage|Cimage IMAGE";

// The row's index doubles as the enum value, which holds only while the table keeps the enum's
// order; -1 means no row matches the whole word.
static int option_of(const char *word)
{
	for (int i = 0; i < NR_OPTIONS; i++) {
		const struct cmdline_option_row *o = &cmdline_options[i];

		if (strcmp(word, o->word) == 0 || (o->short_word && strcmp(word, o->short_word) == 0))
			return i;
	}
	return -1;
}

// A word in the options' place that is one, or is meant as one: any
// word beginning with "--", and the short words. Any other word (one
// beginning with a single "-" too) is the partition name.
static bool option_word(const char *word)
{
	return strncmp(word, "--", 2) == 0 || option_of(word) >= 0;
}

// A descriptor number: decimal digits only, at most INT_MAX.
static bool parse_fd(const char *s, int *fd)
{
	long long v = 0;

	// An empty word would skip the loop and pass as descriptor 0.
	if (!*s)
		return false;
	for (; *s; s++) {
		if (*s < '0' || *s > '9')
			return false;
		v = v * 10 + (*s - '0');
		// Tested after each digit, so v never grows past INT_MAX * 10 + 9, which a long long holds
		// however many digits the word has.
		if (v > INT_MAX)
			return false;
	}
	*fd = (int)v;
	return true;
}

// Takes c by value and keeps what was parsed so far: print_cmdline_refusal() still reads check
// from it.
static struct cmdline refused(struct cmdline c, enum cmdline_verdict verdict,
			      const char *word, const char *value)
{
	c.verdict = verdict;
	c.word = word;
	c.value = value;
	return c;
}

struct cmdline parse_cmdline(int argc, char *const argv[])
{
	struct cmdline c = { .verdict = CMDLINE_RUN, .given = 0, .check = false,
			     .skip = false, .progress_fd = -1, .part_name = nullptr,
			     .image_path = nullptr, .word = nullptr, .value = nullptr };
	int i = 1;
	bool ended = false;	// "--" came: the next two words are the operands

	// Leaves i on the partition name. For "--check Kimage fw.img", argc is 4 and i stops at 2, so
	// exactly the two operands remain.
	for (; i < argc && option_word(argv[i]); i++) {
		if (strcmp(argv[i], "--") == 0) {
			ended = true;
			i++;
			break;
		}
		int opt = option_of(argv[i]);

		if (opt < 0)
			return refused(c, CMDLINE_UNKNOWN_OPTION, argv[i], nullptr);
		// Only an option that takes a value is refused when repeated, as two values could
		// disagree; a second --check changes nothing.
		if (cmdline_options[opt].value && (c.given & 1u << opt))
			return refused(c, CMDLINE_TWICE, argv[i], nullptr);
		c.given |= 1u << opt;
		switch ((enum cmdline_option)opt) {
		case OPT_CHECK:
			c.check = true;
			break;
		case OPT_SKIP_UNCHANGED:
			c.skip = true;
			break;
		case OPT_PROGRESS_FD:
			// argv[argc] is null, so the value must be known to exist before parse_fd() reads it.
			if (i + 1 == argc)
				return refused(c, CMDLINE_BAD_VALUE, argv[i], nullptr);
			if (!parse_fd(argv[i + 1], &c.progress_fd))
				return refused(c, CMDLINE_BAD_VALUE, argv[i], argv[i + 1]);
			// Steps over the value, and the loop's own i++ over the option. The value is thus
			// never taken for an option: "--progress-fd --check" is refused as a bad value.
			i++;
			break;
		case OPT_HELP:
			// Returns at once, so later words are not looked at, but a mistake before --help is
			// still refused first.
			c.verdict = CMDLINE_HELP;
			return c;
		case OPT_VERSION:
			c.verdict = CMDLINE_VERSION;
			return c;
		case NR_OPTIONS:
			abort();	// option_of() gives none of these
		}
	}
	if (argc - i < 2)
		return refused(c, CMDLINE_TOO_FEW, nullptr, nullptr);
	c.part_name = argv[i];
	c.image_path = argv[i + 1];
	// Without "--" the scan starts at the image word, so "Kimage --check" is refused; the
	// partition name needs no test, as the loop above would have consumed an option there. After
	// "--" it starts past both operands. Only exact option words count: a late "--other" is
	// ignored.
	for (int j = ended ? i + 2 : i + 1; j < argc; j++)
		if (option_of(argv[j]) >= 0)
			return refused(c, CMDLINE_OPTION_LATE, argv[j], nullptr);
	return c;
}

static void print_synopsis(FILE *out, const char *name)
{
	fprintf(out, "usage: %s [OPTION]... %s\n       %s --help | --version\n", name,
		partitions, name);
}

static void print_reason(FILE *out, const struct cmdline *c, const char *name)
{
	switch (c->verdict) {
	case CMDLINE_UNKNOWN_OPTION:
		fprintf(out, "%s: unknown option %s\n", name, c->word);
		return;
	case CMDLINE_OPTION_LATE:
		fprintf(out, "%s: %s must come before the partition name\n", name, c->word);
		return;
	case CMDLINE_BAD_VALUE:
		fprintf(out, "%s: %s needs a descriptor number%s%s\n", name, c->word,
			c->value ? ", not " : "", c->value ? c->value : "");
		return;
	case CMDLINE_TWICE:
		fprintf(out, "%s: %s given more than once\n", name, c->word);
		return;
	case CMDLINE_RUN:
	case CMDLINE_HELP:
	case CMDLINE_VERSION:
	case CMDLINE_TOO_FEW:
		return;
	}
}

void print_cmdline_refusal(FILE *out, const struct cmdline *c, const char *name)
{
	print_reason(out, c, name);
	if (c->verdict == CMDLINE_TOO_FEW)
		fprintf(out, "usage: %s%s %s\n", name, c->check ? " --check" : "", partitions);
	else
		print_synopsis(out, name);
}

void print_help(FILE *out, const char *name)
{
	print_synopsis(out, name);
	fputs("Writes one component of the firmware image IMAGE to the MTD flash\n"
	      "partition labelled Kimage, Rimage, Dimage or Cimage: erases the\n"
	      "partition, writes the component and reads it back. An IMAGE of - is\n"
	      "standard input.\n"
	      "\n"
	      "Options, before the partition name:\n", out);
	for (int i = 0; i < NR_OPTIONS; i++) {
		const struct cmdline_option_row *o = &cmdline_options[i];
		char words[32];

		// The longest entry, --skip-unchanged with 16 characters, fits both the buffer and the
		// 18-column field below; snprintf would cut one longer than 31.
		snprintf(words, sizeof words, "%s%s%s%s%s", o->short_word ? o->short_word : "",
			 o->short_word ? ", " : "", o->word, o->value ? " " : "",
			 o->value ? o->value : "");
		fprintf(out, "  %-18s %s\n", words, o->help);
	}
	fputs("\nThe manual: man 8 fwinstall\n", out);
}
