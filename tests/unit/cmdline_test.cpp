// SPDX-License-Identifier: MIT
// fwinstall's command line, word by word: what each command line asks
// for, and what a refused one prints.
#include "fwinstall/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Checks how command lines are parsed and what is printed about them, without starting a process
// or touching a device. Word lists go through one helper that builds an argv as main would get it,
// and the tests compare the struct that comes back field by field. Refused lines are then handed
// on to the refusal printer, whose output is caught in a memory stream, and the help text is
// caught the same way and held against the option table it describes. The word array dies when the
// helper returns, so a result may point at the words themselves, which are string literals here,
// but not into the array.
struct cmdline parse(std::vector<const char *> words)
{
	words.insert(words.begin(), "fwinstall");
	words.push_back(nullptr);
	return parse_cmdline((int)words.size() - 1, (char *const *)words.data());
}

// Lets EXPECT_EQ compare fields that may be null, since a std::string can't be built from a null
// pointer. Null stays distinct from "": the row with an empty descriptor number expects the value
// "", while a missing one expects null.
std::string str(const char *s)
{
	return s ? s : "(null)";
}

// Each row gives the words after the program name and then every field expected back, in the order
// of the struct below. Parsing ends at the word that settles the verdict, and the fields keep what
// was read up to there: "--check --help --chek" is a call for help with check set, and the
// misspelt word is not reported.
TEST(Cmdline, WhatEachCommandLineAsksFor)
{
	// One bit per option, at the position of its enumerator. A shift binds tighter than "|", so
	// "check | 1u << OPT_HELP" in the rows needs no parentheses.
	const unsigned check = 1u << OPT_CHECK, fd = 1u << OPT_PROGRESS_FD;
	const struct {
		std::vector<const char *> words;
		enum cmdline_verdict verdict;
		// Options met before parsing ended, including one whose value was refused: "--progress-fd
		// x" sets its bit though no descriptor came of it. An option that comes too late leaves no
		// bit.
		unsigned given;
		bool check;
		// -1 means no usable number, because 0 is a valid descriptor. The largest accepted is
		// 2147483647, and one more is a bad value rather than a wrapped one. A second
		// --progress-fd is refused but leaves the first number in place.
		int progress_fd;
		// The names are set together or not at all: "Rimage" alone leaves both null. They stay set
		// when an option comes too late, so in "Rimage --help" the image and the offending word
		// are the same word. The value is filled only for a bad value, and is null when the
		// command line ended before one.
		const char *part, *image, *word, *value;
	} cases[] = {
		{ { "Rimage", "a.img" }, CMDLINE_RUN, 0, false, -1, "Rimage", "a.img", nullptr, nullptr },
		// Other extra words are ignored, "-" and one-dash words too.
		{ { "Rimage", "a.img", "extra", "-x" }, CMDLINE_RUN, 0, false, -1, "Rimage", "a.img", nullptr, nullptr },
		{ { "-x", "a.img" }, CMDLINE_RUN, 0, false, -1, "-x", "a.img", nullptr, nullptr },
		{ { "Rimage", "-" }, CMDLINE_RUN, 0, false, -1, "Rimage", "-", nullptr, nullptr },
		{ { "Rimage", "--chek" }, CMDLINE_RUN, 0, false, -1, "Rimage", "--chek", nullptr, nullptr },
		{ { "--check", "Rimage", "a.img" }, CMDLINE_RUN, check, true, -1, "Rimage", "a.img", nullptr, nullptr },
		// Options in any order before the partition name.
		{ { "--check", "--progress-fd", "3", "Rimage", "a.img" }, CMDLINE_RUN, check | fd, true, 3, "Rimage", "a.img", nullptr, nullptr },
		{ { "--progress-fd", "0", "--check", "Rimage", "a.img" }, CMDLINE_RUN, check | fd, true, 0, "Rimage", "a.img", nullptr, nullptr },
		{ { "--progress-fd", "2147483647", "Cimage", "a.img" }, CMDLINE_RUN, fd, false, 2147483647, "Cimage", "a.img", nullptr, nullptr },
		{ { "--check", "--check", "Rimage", "a.img" }, CMDLINE_RUN, check, true, -1, "Rimage", "a.img", nullptr, nullptr },
		// --help and --version answer whatever follows them.
		{ { "--help" }, CMDLINE_HELP, 1u << OPT_HELP, false, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "--version", "Rimage", "a.img", "--check" }, CMDLINE_VERSION, 1u << OPT_VERSION, false, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "--check", "--help", "--chek" }, CMDLINE_HELP, check | 1u << OPT_HELP, true, -1, nullptr, nullptr, nullptr, nullptr },
		// -h is --help; other one-dash words are partition names.
		{ { "-h" }, CMDLINE_HELP, 1u << OPT_HELP, false, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "--check", "-h", "Rimage", "a.img" }, CMDLINE_HELP, check | 1u << OPT_HELP, true, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "Rimage", "a.img", "-h" }, CMDLINE_OPTION_LATE, 0, false, -1, "Rimage", "a.img", "-h", nullptr },
		// "--" ends the options: the next two words are the partition
		// name and the image, whatever they are; an option word after
		// them is still a mistake.
		{ { "--", "Rimage", "a.img" }, CMDLINE_RUN, 0, false, -1, "Rimage", "a.img", nullptr, nullptr },
		{ { "--check", "--", "--help", "--version" }, CMDLINE_RUN, check, true, -1, "--help", "--version", nullptr, nullptr },
		{ { "--", "-h", "a.img" }, CMDLINE_RUN, 0, false, -1, "-h", "a.img", nullptr, nullptr },
		{ { "--", "--", "a.img" }, CMDLINE_RUN, 0, false, -1, "--", "a.img", nullptr, nullptr },
		{ { "--", "Rimage", "a.img", "--check" }, CMDLINE_OPTION_LATE, 0, false, -1, "Rimage", "a.img", "--check", nullptr },
		{ { "--", "Rimage" }, CMDLINE_TOO_FEW, 0, false, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "Rimage", "--", "a.img" }, CMDLINE_RUN, 0, false, -1, "Rimage", "--", nullptr, nullptr },
		{ {}, CMDLINE_TOO_FEW, 0, false, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "Rimage" }, CMDLINE_TOO_FEW, 0, false, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "--check", "Rimage" }, CMDLINE_TOO_FEW, check, true, -1, nullptr, nullptr, nullptr, nullptr },
		{ { "--progress-fd", "3", "Rimage" }, CMDLINE_TOO_FEW, fd, false, 3, nullptr, nullptr, nullptr, nullptr },
		// A word beginning with "--" before the name is an option or a mistake.
		{ { "--chek", "Rimage", "a.img" }, CMDLINE_UNKNOWN_OPTION, 0, false, -1, nullptr, nullptr, "--chek", nullptr },
		{ { "---", "Rimage", "a.img" }, CMDLINE_UNKNOWN_OPTION, 0, false, -1, nullptr, nullptr, "---", nullptr },
		{ { "--check=yes", "Rimage", "a.img" }, CMDLINE_UNKNOWN_OPTION, 0, false, -1, nullptr, nullptr, "--check=yes", nullptr },
		{ { "--check", "--progress-fd=3", "Rimage", "a.img" }, CMDLINE_UNKNOWN_OPTION, check, true, -1, nullptr, nullptr, "--progress-fd=3", nullptr },
		// An option word after the name: as the image or later.
		{ { "Rimage", "a.img", "--check" }, CMDLINE_OPTION_LATE, 0, false, -1, "Rimage", "a.img", "--check", nullptr },
		{ { "Rimage", "--help" }, CMDLINE_OPTION_LATE, 0, false, -1, "Rimage", "--help", "--help", nullptr },
		{ { "Rimage", "a.img", "x", "--version" }, CMDLINE_OPTION_LATE, 0, false, -1, "Rimage", "a.img", "--version", nullptr },
		{ { "--check", "Rimage", "a.img", "--progress-fd", "3" }, CMDLINE_OPTION_LATE, check, true, -1, "Rimage", "a.img", "--progress-fd", nullptr },
		// --progress-fd takes a decimal descriptor number, once.
		{ { "--progress-fd" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", nullptr },
		{ { "--progress-fd", "x", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", "x" },
		{ { "--progress-fd", "-1", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", "-1" },
		{ { "--progress-fd", "", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", "" },
		{ { "--progress-fd", "3x", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", "3x" },
		{ { "--progress-fd", " 3", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", " 3" },
		{ { "--progress-fd", "2147483648", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", "2147483648" },
		{ { "--progress-fd", "--check", "Rimage", "a.img" }, CMDLINE_BAD_VALUE, fd, false, -1, nullptr, nullptr, "--progress-fd", "--check" },
		{ { "--progress-fd", "3", "--progress-fd", "3", "Rimage", "a.img" }, CMDLINE_TWICE, fd, false, 3, nullptr, nullptr, "--progress-fd", nullptr },
	};
	// By reference, as each row owns a vector.
	for (auto &c : cases) {
		struct cmdline got = parse(c.words);
		std::string line;
		// Rebuilds the command line as typed, so that a failure names its row; without it the
		// eight checks below would report the same source lines for every row.
		for (const char *w : c.words)
			line += std::string(" ") + w;
		SCOPED_TRACE("fwinstall" + line);
		EXPECT_EQ(got.verdict, c.verdict);
		EXPECT_EQ(got.given, c.given);
		EXPECT_EQ(got.check, c.check);
		EXPECT_EQ(got.progress_fd, c.progress_fd);
		EXPECT_EQ(str(got.part_name), str(c.part));
		EXPECT_EQ(str(got.image_path), str(c.image));
		EXPECT_EQ(str(got.word), str(c.word));
		EXPECT_EQ(str(got.value), str(c.value));
	}
}

// The table above has no column for skip, so this option is checked here: in either order with
// --check, too late, and repeated.
TEST(Cmdline, SkipUnchangedBeforeOrAfterCheck)
{
	const unsigned both = 1u << OPT_CHECK | 1u << OPT_SKIP_UNCHANGED;
	struct cmdline a = parse({ "--skip-unchanged", "--check", "Cimage", "a.img" });
	struct cmdline b = parse({ "--check", "--skip-unchanged", "Cimage", "a.img" });
	struct cmdline late = parse({ "--check", "Cimage", "a.img", "--skip-unchanged" });
	// Repeating the option is no mistake by itself. Only a.img is left for the two names, so the
	// verdict is too few words, not CMDLINE_TWICE as for --progress-fd.
	struct cmdline twice = parse({ "--skip-unchanged", "--skip-unchanged", "a.img" });

	for (const struct cmdline &c : { a, b }) {
		EXPECT_EQ(c.verdict, CMDLINE_RUN);
		EXPECT_EQ(c.given, both);
		EXPECT_TRUE(c.check);
		EXPECT_TRUE(c.skip);
		EXPECT_EQ(str(c.part_name), "Cimage");
	}
	// The flag must come from its own option and not be switched on by --check.
	EXPECT_FALSE(parse({ "--check", "Cimage", "a.img" }).skip);
	EXPECT_EQ(late.verdict, CMDLINE_OPTION_LATE);
	EXPECT_EQ(str(late.word), "--skip-unchanged");
	EXPECT_EQ(twice.verdict, CMDLINE_TOO_FEW);	// both words are the option
}

// What a FILE-writing function printed, through a memory stream.
template <typename F> std::string printed(F print)
{
	char *buf = nullptr;
	size_t size = 0;
	FILE *out = open_memstream(&buf, &size);
	// This text matches no expected output, so the calling test fails with a readable reason
	// instead of writing to a null stream.
	if (!out)
		return "open_memstream failed";
	print(out);
	// The stream sets buf and size only when flushed or closed, so the close must come before they
	// are read.
	fclose(out);
	std::string s(buf, size);
	// The buffer belongs to the caller once the stream is closed; the string above holds its own
	// copy.
	free(buf);
	return s;
}

// An array and not a pointer, so that sizeof gives its length, with the terminating null counted,
// for the help test.
const char synopsis[] =
	"usage: fwinstall [OPTION]... Kimage|Rimage|Dimage|Cimage IMAGE\n"
	"       fwinstall --help | --version\n";

// Too few words get a single usage line, which shows --check if it was given but no other option.
// The other refusals print a reason and then the full synopsis.
TEST(Cmdline, RefusalsPrintTheirReasonAndUsage)
{
	const struct {
		std::vector<const char *> words;
		std::string want;
	} cases[] = {
		// Without other options, as before there were any.
		{ {}, "usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "Rimage" }, "usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "--check", "Rimage" }, "usage: fwinstall --check Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "--check", "--check" }, "usage: fwinstall --check Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "--skip-unchanged", "Rimage" }, "usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "--skip-unchanged", "--check", "Rimage" },
		  "usage: fwinstall --check Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "--progress-fd", "3", "Rimage" }, "usage: fwinstall Kimage|Rimage|Dimage|Cimage IMAGE\n" },
		{ { "--chek", "Rimage", "a.img" }, std::string("flasher: unknown option --chek\n") + synopsis },
		{ { "Rimage", "a.img", "--check" },
		  std::string("flasher: --check must come before the partition name\n") + synopsis },
		{ { "--progress-fd" }, std::string("flasher: --progress-fd needs a descriptor number\n") + synopsis },
		{ { "--progress-fd", "x" },
		  std::string("flasher: --progress-fd needs a descriptor number, not x\n") + synopsis },
		{ { "--progress-fd", "1", "--progress-fd", "2" },
		  std::string("flasher: --progress-fd given more than once\n") + synopsis },
	};
	for (auto &c : cases) {
		struct cmdline got = parse(c.words);
		// A copy, because the rows are const and the program name is replaced in it below.
		std::string want = c.want;
		// Every name in it is the one given.
		std::string out = printed([&](FILE *f) {
			// The name differs from the "fwinstall" that was parsed as word 0, so a name fixed in
			// the printer would show up.
			print_cmdline_refusal(f, &got, "flasher");
		});
		// Expected texts are written with the usual name; 9 is its length. The synopsis holds it
		// twice, hence the loop, which ends because "flasher" does not contain the name searched
		// for.
		for (size_t at; (at = want.find("fwinstall")) != std::string::npos;)
			want.replace(at, 9, "flasher");
		EXPECT_EQ(out, want) << c.words.size() << " words";
	}
}

TEST(Cmdline, HelpHasALinePerOptionAndTheManual)
{
	std::string help = printed([](FILE *f) { print_help(f, "fwinstall"); });

	// Help must open with the same synopsis the refusals print; the 1 taken off is the terminating
	// null.
	EXPECT_EQ(help.compare(0, sizeof synopsis - 1, synopsis), 0) << help;
	// Walks the parser's own table, so an option added there without a line in the help fails
	// here.
	for (const struct cmdline_option_row &o : cmdline_options) {
		std::string words = (o.short_word ? std::string(o.short_word) + ", " : "") +
				    o.word + (o.value ? std::string(" ") + o.value : "");
		// The line feed and two spaces tie the words to the start of a line, and the space after
		// them keeps a longer option word from matching.
		EXPECT_NE(help.find("\n  " + words + " "), std::string::npos) << words;
		EXPECT_NE(help.find(std::string(o.help) + "\n"), std::string::npos) << o.help;
	}
	EXPECT_NE(help.find("\nThe manual: man 8 fwinstall\n"), std::string::npos);
	// Takes the text line by line; the length leaves out the line feed, so 79 characters pass and
	// 80 fail.
	for (size_t at = 0, end; at < help.size(); at = end + 1) {
		end = help.find('\n', at);
		// Must stop the test: with npos, end + 1 would wrap to 0 and the loop would start over for
		// ever. It also requires the last line to end in a line feed.
		ASSERT_NE(end, std::string::npos);
		EXPECT_LE(end - at, 79u) << help.substr(at, end - at);
	}
}

} // namespace
