// SPDX-License-Identifier: MIT
// fwinstall's command line: options first, in any order, then the
// partition name and the image; "--" ends the options, so that the two
// may be any words. An option word after the image is a mistake (an
// install must not run when a dry run was asked for), and one as the
// partition name or the image too unless "--" came first; any other
// later word is ignored. parse_cmdline() only reads argv, so the
// whole grammar is tested without running anything.
#pragma once

#include <cstdio>

// The options, in the order --help lists them. A new option is a value
// here, its row in cmdline_options and its case in parse_cmdline().
enum cmdline_option {
	OPT_CHECK,
	OPT_SKIP_UNCHANGED,
	OPT_PROGRESS_FD,
	OPT_HELP,
	OPT_VERSION,
	NR_OPTIONS
};

struct cmdline_option_row {
	const char *word;	// "--check"
	const char *short_word;	// "-h" for --help, or nullptr
	const char *value;	// the value's name ("N"), or nullptr
	bool alone;		// the whole command line (--help, --version)
	const char *help;	// its line in --help
};
extern const struct cmdline_option_row cmdline_options[NR_OPTIONS];

// What the command line asks for, or what is wrong with it.
enum cmdline_verdict {
	CMDLINE_RUN,		// install (or check) part_name from image_path
	CMDLINE_HELP,
	CMDLINE_VERSION,
	CMDLINE_TOO_FEW,	// no partition name or no image
	CMDLINE_UNKNOWN_OPTION,	// word begins with "--" and is no option
	CMDLINE_OPTION_LATE,	// word is an option after the partition name
	CMDLINE_BAD_VALUE,	// option word's value is missing (value null) or bad
	CMDLINE_TWICE,		// option word takes a value and is given again
};

struct cmdline {
	enum cmdline_verdict verdict;
	unsigned given;		// 1 << option for each option given
	bool check;
	bool skip;		// --skip-unchanged
	int progress_fd;	// -1: none
	const char *part_name;
	const char *image_path;
	const char *word;	// the word a refusal is about
	const char *value;	// the bad value of CMDLINE_BAD_VALUE
};

struct cmdline parse_cmdline(int argc, char *const argv[]);

// What a refused command line prints on out: "NAME: REASON" when there
// is one to give, then the usage: for too few words the plain line, or
// the --check one after --check (as before the options came in any
// order), else the synopsis with every option.
void print_cmdline_refusal(FILE *out, const struct cmdline *c, const char *name);

// --help: the synopsis, what the command does, a line per option and
// where the manual is.
void print_help(FILE *out, const char *name);
