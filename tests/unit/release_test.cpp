// SPDX-License-Identifier: MIT
#include "fwinstall/release.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// One trailing line feed is dropped if present; a second one, or any other control character, NUL
// or non-ASCII byte, refuses the whole text. 64 characters pass and 65 do not.
TEST(DeviceFiles, CompatibleIsOneLineOfText)
{
	// text is a std::string because one case holds a NUL in the middle. In want, "" means the text
	// is refused, and nullptr marks the one case whose result is 64 times x.
	const struct { std::string text; const char *want; } cases[] = {
		{ "acme,board-a\n", "acme,board-a" },
		{ "acme,board-a", "acme,board-a" },	// no line feed
		{ "Acme Board rev 2\n", "Acme Board rev 2" },
		{ std::string(64, 'x') + "\n", nullptr },	// checked below
		{ std::string(65, 'x') + "\n", "" },
		{ "\n", "" },
		{ "", "" },
		{ "acme\nboard\n", "" },
		{ "acme\n\n", "" },
		{ "acme\r\n", "" },
		{ "acme\tb\n", "" },
		{ std::string("acme\0b\n", 7), "" },
		{ "caf\xc3\xa9\n", "" },
	};
	for (const auto &c : cases) {
		char out[MANIFEST_STRING_MAX + 1] = "";
		int r = parse_compatible_file(c.text.data(), c.text.size(), out);

		if (!c.want) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(std::string(out), std::string(64, 'x'));
		} else if (!*c.want) {
			// On a refusal only the result counts; what out then holds is not checked.
			EXPECT_EQ(r, -1) << c.text;
		} else {
			EXPECT_EQ(r, 0) << c.text;
			EXPECT_STREQ(out, c.want);
		}
	}
}

// Digits only, with at most one line feed behind them. Leading zeros are allowed and read as
// decimal, so 007 is 7; 4294967295 is the largest value a uint32_t holds, and one more is refused
// rather than wrapped to 0.
TEST(DeviceFiles, IndexIsOneDecimalLine)
{
	const struct { const char *text; int r; uint32_t want; } cases[] = {
		{ "0\n", 0, 0 },
		{ "2\n", 0, 2 },
		{ "17", 0, 17 },
		{ "007\n", 0, 7 },
		{ "4294967295\n", 0, 4294967295u },
		{ "4294967296\n", -1, 0 },
		{ "99999999999\n", -1, 0 },
		{ "-1\n", -1, 0 },
		{ "+1\n", -1, 0 },
		{ " 1\n", -1, 0 },
		{ "1 \n", -1, 0 },
		{ "0x10\n", -1, 0 },
		{ "1\n2\n", -1, 0 },
		{ "\n", -1, 0 },
		{ "", -1, 0 },
		{ "1\r\n", -1, 0 },
	};
	for (const auto &c : cases) {
		// Preset to a value no case expects, so a parser that reports success without storing
		// anything fails even for "0".
		uint32_t index = 12345;

		EXPECT_EQ(parse_index_file(c.text, strlen(c.text), &index), c.r) << c.text;
		if (c.r == 0) {
			EXPECT_EQ(index, c.want) << c.text;
		}
	}
}

// A manifest that lists a, and b too unless it is null. The version string is always "2.0", with
// its length set by hand to match.
struct manifest release_manifest(uint32_t index, const char *a, const char *b)
{
	struct manifest m = {};

	m.version = MANIFEST_RELEASE_VERSION;
	m.rollback_index = index;
	strcpy(m.version_string.text, "2.0");
	m.version_string.len = 3;
	m.nr_compatible = b ? 2 : 1;
	strcpy(m.compatible[0].text, a);
	if (b)
		strcpy(m.compatible[1].text, b);
	return m;
}

// A null compatible or a negative index stands for a file the device doesn't have. index is an
// int64_t so that -1 can say this while the whole uint32_t range stays usable.
struct device_release device(const char *compatible, int64_t index)
{
	struct device_release d = {};

	// The paths are set even when the files are absent, because the messages name them in both
	// cases.
	d.compatible_path = "/etc/fwinstall/compatible";
	d.index_path = "/etc/fwinstall/rollback-index";
	d.has_compatible = compatible != nullptr;
	if (compatible)
		strcpy(d.compatible, compatible);
	d.has_index = index >= 0;
	d.index = index >= 0 ? (uint32_t)index : 0;
	return d;
}

// Returns what print_release_refusal writes, caught in a memory stream.
std::string refusal(enum release_verdict v, enum manifest_verdict mv, const struct manifest *m,
		    const struct device_release *d)
{
	char *text;
	size_t size;
	FILE *out = open_memstream(&text, &size);

	print_release_refusal(out, v, "u.img", mv, m, d);
	// text is only sure to be valid once the stream is flushed or closed, so the close comes
	// before the copy; the buffer is then ours to free.
	fclose(out);
	std::string s(text);
	free(text);
	return s;
}

// A device without files accepts anything, even an image with no manifest. Each file it has
// demands the matching field, and the compatible check comes first: index 2 against 3 with an
// unlisted name gives RELEASE_NOT_COMPATIBLE, not RELEASE_INDEX_LOWER.
TEST(Release, ChecksAndTheirWords)
{
	const struct manifest two = release_manifest(2, "acme,a", "acme,b");
	// Both this and none have a rollback_index of 0 merely from zeroing. That must count as no
	// index, not as index 0, so a device file of 0 still refuses an image without a manifest.
	struct manifest v1 = {};
	v1.version = MANIFEST_VERSION;
	const struct manifest none = {};
	const struct {
		const char *what;
		enum manifest_verdict mv;
		const struct manifest *m;
		struct device_release d;
		enum release_verdict want;
		// Null where only the verdict is checked.
		const char *text;
	} cases[] = {
		{ "no files, no manifest", MANIFEST_NONE, &none, device(nullptr, -1), RELEASE_OK, nullptr },
		{ "no files, version 1", MANIFEST_OK, &v1, device(nullptr, -1), RELEASE_OK, nullptr },
		{ "no files", MANIFEST_OK, &two, device(nullptr, -1), RELEASE_OK, nullptr },
		{ "first listed", MANIFEST_OK, &two, device("acme,a", -1), RELEASE_OK, nullptr },
		{ "second listed", MANIFEST_OK, &two, device("acme,b", -1), RELEASE_OK, nullptr },
		{ "not listed", MANIFEST_OK, &two, device("acme,c", -1), RELEASE_NOT_COMPATIBLE,
		  "bad image u.img: made for \"acme,a\", \"acme,b\", not for \"acme,c\" "
		  "(/etc/fwinstall/compatible)" },
		{ "a prefix is no match", MANIFEST_OK, &two, device("acme,", -1),
		  RELEASE_NOT_COMPATIBLE, nullptr },
		{ "case matters", MANIFEST_OK, &two, device("ACME,A", -1), RELEASE_NOT_COMPATIBLE,
		  nullptr },
		{ "no manifest", MANIFEST_NONE, &none, device("acme,a", -1), RELEASE_NO_COMPATIBLE,
		  "bad image u.img: no compatible (no manifest), and /etc/fwinstall/compatible "
		  "says \"acme,a\"" },
		{ "version 1", MANIFEST_OK, &v1, device("acme,a", 0), RELEASE_NO_COMPATIBLE,
		  "bad image u.img: no compatible (manifest version 1), and "
		  "/etc/fwinstall/compatible says \"acme,a\"" },
		{ "index higher", MANIFEST_OK, &two, device(nullptr, 1), RELEASE_OK, nullptr },
		{ "index equal", MANIFEST_OK, &two, device("acme,b", 2), RELEASE_OK, nullptr },
		{ "index lower", MANIFEST_OK, &two, device(nullptr, 3), RELEASE_INDEX_LOWER,
		  "bad image u.img: rollback index 2 is lower than 3 (/etc/fwinstall/rollback-index)" },
		{ "index lower, not listed", MANIFEST_OK, &two, device("x", 3), RELEASE_NOT_COMPATIBLE,
		  nullptr },
		{ "index 0 against a file of 0, no manifest", MANIFEST_NONE, &none, device(nullptr, 0),
		  RELEASE_NO_INDEX,
		  "bad image u.img: no rollback index (no manifest), and "
		  "/etc/fwinstall/rollback-index says 0" },
		{ "index, version 1", MANIFEST_OK, &v1, device(nullptr, 4294967295), RELEASE_NO_INDEX,
		  "bad image u.img: no rollback index (manifest version 1), and "
		  "/etc/fwinstall/rollback-index says 4294967295" },
	};
	for (const auto &c : cases) {
		enum release_verdict v = check_release(c.mv, c.m, &c.d);

		EXPECT_EQ(v, c.want) << c.what;
		if (c.text) {
			// The expected texts have no line feed: print_release_refusal leaves the end of the
			// line to its caller.
			EXPECT_EQ(refusal(v, c.mv, c.m, &c.d), c.text) << c.what;
		}
	}
	// The top of the range: an unsigned comparison.
	struct manifest top = release_manifest(4294967295u, "a", nullptr);
	struct device_release d = device(nullptr, 2147483648);
	EXPECT_EQ(check_release(MANIFEST_OK, &top, &d), RELEASE_OK);
	// This is the telling half: 2147483647 is one below 2147483648, but as signed 32-bit numbers
	// the second would be negative and the image would pass.
	top.rollback_index = 2147483647;
	EXPECT_EQ(check_release(MANIFEST_OK, &top, &d), RELEASE_INDEX_LOWER);
}

// The line shows the image's values and then the device's; a file the device lacks is named as
// missing. Unlike the refusal, it ends with its own line feed.
TEST(Release, CheckLine)
{
	const struct manifest two = release_manifest(2, "acme,a", "acme,b");
	const struct manifest none = {};
	const struct {
		struct device_release d;
		const char *text;
	} cases[] = {
		{ device("acme,b", 1), "fwinstall: u.img: compatible \"acme,a\", \"acme,b\", version "
				      "\"2.0\", rollback index 2; this device: compatible \"acme,b\", "
				      "rollback index 1\n" },
		{ device(nullptr, -1), "fwinstall: u.img: compatible \"acme,a\", \"acme,b\", version "
				      "\"2.0\", rollback index 2; this device: no "
				      "/etc/fwinstall/compatible, no /etc/fwinstall/rollback-index\n" },
	};
	for (const auto &c : cases) {
		char *text;
		size_t size;
		FILE *out = open_memstream(&text, &size);

		// The second device has no files, yet the manifest alone is reason enough for a line.
		EXPECT_TRUE(has_release_line(MANIFEST_OK, &two, &c.d));
		print_release_line(out, "fwinstall", "u.img", &two, &c.d);
		fclose(out);
		EXPECT_STREQ(text, c.text);
		free(text);
	}
	// With no manifest, the line depends on the device: none without files, but one as soon as an
	// index file exists, even if it says 0.
	struct device_release nothing = device(nullptr, -1), index = device(nullptr, 0);
	EXPECT_FALSE(has_release_line(MANIFEST_NONE, &none, &nothing));
	EXPECT_TRUE(has_release_line(MANIFEST_NONE, &none, &index));
}

} // namespace
