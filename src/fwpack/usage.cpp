// SPDX-License-Identifier: MIT
#include "usage.h"

// Prints the synopsis and the help text, and reports mistakes on the command line. Both texts are
// constants written to the stream the caller picks, while the error functions write to standard
// error. These print any message first and the synopsis after it, then return 2, so a command can
// return the call's result as its own status. A word taken from the command line goes through
// print_word(), which keeps it from breaking up the message.
static const char usage_text[] =
	"usage: fwpack create [-k KIMAGE] [-r RIMAGE] [-c CIMAGE] [-p PREFIX]... [-w WORD0]\n"
	"                     [--sign SECRETKEY]... [--passphrase-file FILE]\n"
	"                     [--compatible STRING]... [--version STRING]\n"
	"                     [--rollback-index N] -o IMAGE\n"
	"       fwpack list IMAGE\n"
	"       fwpack extract IMAGE Kimage|Rimage|Dimage|Cimage [-o OUT]\n"
	"       fwpack verify -p KEY.pub IMAGE\n"
	"       fwpack sign --sign SECRETKEY... [--passphrase-file FILE] IMAGE [-o OUT]\n"
	"       fwpack --help | --version\n";

// The limits named here (two -p files, 8 boards, the range of the rollback index) are plain words,
// not built from constants, so they have to be edited by hand when the code's limits change.
static const char help_text[] =
	"Makes, lists and takes apart the firmware images fwinstall installs.\n"
	"\n"
	"create   writes IMAGE from the given files; a component left out has\n"
	"         length 0; the manifest of the components' SHA-256 opens the\n"
	"         prefix area, up to two -p files follow it, in order; WORD0 is\n"
	"         decimal or 0x hex (default 0); each --sign key (a minisign\n"
	"         secret key; its passphrase from the terminal, else a line of\n"
	"         standard input) signs the manifest; --compatible, --version\n"
	"         and --rollback-index, given together, add the release's\n"
	"         fields to it, which fwinstall checks against the device's files\n"
	"list     shows the layout of IMAGE and what fwinstall does with each\n"
	"         partition; status 1 when it refuses any of them\n"
	"extract  writes the bytes fwinstall writes to the partition to OUT\n"
	"         (default: standard output)\n"
	"verify   checks IMAGE's signature by KEY.pub (a minisign public key)\n"
	"         and every component against the manifest; one line on success\n"
	"sign     adds a signature by each --sign key to IMAGE's manifest, the\n"
	"         rest of the image kept byte for byte; IMAGE is replaced, or\n"
	"         the result goes to OUT\n"
	"An IMAGE, KIMAGE, RIMAGE, CIMAGE, PREFIX or OUT of - is standard input\n"
	"or output.\n"
	"\n"
	"Options:\n"
	"  -k, --kimage KIMAGE   the Kimage component (create)\n"
	"  -r, --rimage RIMAGE   the Rimage component, which Dimage shares (create)\n"
	"  -c, --cimage CIMAGE   the Cimage component (create)\n"
	"  -p, --prefix PREFIX   a file of the prefix area, up to two (create);\n"
	"                        the public key (verify)\n"
	"  -w, --word0 WORD0     the image's first word (create)\n"
	"  -o, --output OUT      the image (create, sign) or the component (extract)\n"
	"      --sign SECRETKEY  a minisign secret key to sign with (create, sign)\n"
	"      --passphrase-file FILE  the passphrases of the --sign keys, a line\n"
	"                        each, instead of the terminal or standard input\n"
	"      --compatible STRING  a board the image is for, up to 8 (create)\n"
	"      --version STRING  the release's version string (create)\n"
	"      --rollback-index N  the release's rollback index, 0 to 4294967295\n"
	"                        (create)\n"
	"  -h, --help            print this help\n"
	"      --version         alone: print the version\n"
	"\n"
	"The manual: man 1 fwpack\n";

void print_usage(FILE *out)
{
	fputs(usage_text, out);
}

void print_help(FILE *out)
{
	// Writes the descriptions alone; the synopsis takes a separate call of print_usage().
	fputs(help_text, out);
}

int usage_error(const char *why)
{
	// With a null reason the synopsis follows directly, without a "fwpack:" line.
	if (why)
		fprintf(stderr, "fwpack: %s\n", why);
	print_usage(stderr);
	return 2;
}

// A word of the command line in single quotes, its control characters
// and backslashes as \ooo (as mountinfo shows them), so the message stays
// one line whatever the word holds.
static void print_word(FILE *out, const char *word)
{
	fputc('\'', out);
	// The bytes are read as unsigned because plain char may be signed: a UTF-8 byte such as 0xc3
	// would then be negative, fall below 0x20 and be escaped. As it is, bytes from 0x80 up pass
	// unchanged. A tab comes out as \011 and a backslash as \134, so a typed backslash can't be
	// taken for the start of an escape.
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
	// The closing text follows the quote without a space, so it has to bring its own. With
	// "unknown command", "foo" and an empty ending, the line reads: fwpack: unknown command 'foo'.
	fprintf(stderr, "%s\n", then);
	print_usage(stderr);
	return 2;
}
