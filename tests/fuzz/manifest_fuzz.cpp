// SPDX-License-Identifier: MIT
// The manifest parser against a plain restatement of its layout: whatever
// the prefix area holds, it is no manifest exactly when its magic and
// version are not whole, a refusal with a reason otherwise unless every
// field is right, and a manifest that parses encodes back to the bytes
// it was read from.
//
// The fuzz input: a steering byte, then the prefix area. An odd steering
// byte gives the length table the manifest's own lengths (so that good
// manifests are reached); an even one gives it lengths 0, 1 and 2.
// Version 2's strings are checked against the model's own reading too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz.h"
#include "manifest.h"

namespace {

int64_t word(const unsigned char *p)
{
	return get_le32(p);
}

// Version 2's strings as the model reads them: where each begins (its
// length word), -1 past the last.
struct strings {
	int64_t at[9];	// the version string, then the compatible strings
	int count;
};

// One string at *at, of string number i: MANIFEST_OK and *at past it.
enum manifest_verdict model_string(const unsigned char *a, int64_t n, int64_t *at, int i,
				   int *bad)
{
	*bad = i;
	if (n < *at + 4)
		return MANIFEST_TRUNCATED;
	int64_t len = word(a + *at);
	if (len < 1 || len > 64)
		return MANIFEST_BAD_STRING_LENGTH;
	if (n < *at + 4 + len)
		return MANIFEST_TRUNCATED;
	for (int64_t j = 0; j < len; j++)
		if (a[*at + 4 + j] < ' ' || a[*at + 4 + j] > '~')
			return MANIFEST_NOT_TEXT;
	*at += 4 + len;
	return MANIFEST_OK;
}

bool same_string(const unsigned char *a, int64_t x, int64_t y)
{
	return word(a + x) == word(a + y) && memcmp(a + x + 4, a + y + 4, (size_t)word(a + x)) == 0;
}

// Version 2's fields from 120 on; *at ends at the signature count.
enum manifest_verdict model_release(const unsigned char *a, int64_t n, int64_t *at,
				    struct strings *s, int *bad)
{
	enum manifest_verdict v;

	if (n < 124)
		return MANIFEST_TRUNCATED;
	*at = 124;
	s->at[0] = *at;
	if ((v = model_string(a, n, at, 0, bad)) != MANIFEST_OK)
		return v;
	*bad = -1;
	if (n < *at + 4)
		return MANIFEST_TRUNCATED;
	int64_t count = word(a + *at);
	*at += 4;
	if (count < 1 || count > 8)
		return MANIFEST_COMPATIBLE_COUNT;
	for (int i = 1; i <= count; i++) {
		s->at[i] = *at;
		if ((v = model_string(a, n, at, i, bad)) != MANIFEST_OK)
			return v;
		for (int j = 1; j < i; j++)
			if (same_string(a, s->at[j], s->at[i]))
				return MANIFEST_COMPATIBLE_TWICE;
	}
	s->count = (int)count + 1;
	*bad = -1;
	return MANIFEST_OK;
}

// The verdict from the bytes alone.
enum manifest_verdict model(const unsigned char *a, size_t n, const struct image_header *h,
			    int *bad, struct strings *s)
{
	static const unsigned char magic[8] = { 0x89, 'F', 'W', 'M', '\r', '\n', 0x1a, '\n' };
	const int64_t table[3] = { h->kimage_len, h->rimage_len, h->cimage_len };
	int64_t at = 120;

	if (n < 12 || memcmp(a, magic, 8) != 0)
		return MANIFEST_NONE;
	if (word(a + 8) != 1 && word(a + 8) != 2)
		return MANIFEST_BAD_VERSION;
	if (n < 120)
		return MANIFEST_TRUNCATED;
	if (word(a + 8) == 2) {
		enum manifest_verdict v = model_release(a, (int64_t)n, &at, s, bad);
		if (v != MANIFEST_OK)
			return v;
	}
	if ((int64_t)n < at + 4)
		return MANIFEST_TRUNCATED;
	int64_t count = word(a + at);
	if (count < 0 || count > 16)
		return MANIFEST_BAD_COUNT;
	if ((int64_t)n < at + 4 + 74 * count)
		return MANIFEST_TRUNCATED;
	for (int e = 0; e < 3; e++)
		if (word(a + 12 + 36 * e) != table[e]) {
			*bad = e;
			return MANIFEST_LENGTH_DIFFERS;
		}
	return MANIFEST_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
	if (size < 1 || size > 1 + 2 * (size_t)MANIFEST_MAX_SIZE)
		return 0;
	// The area in a buffer of its own size, so that a read past it is
	// caught.
	std::vector<unsigned char> area(data + 1, data + size);
	size_t n = area.size();
	struct image_header h = { 0, 0, 0, 0, 1, 2 };
	if ((data[0] & 1) && n >= 120) {
		h.kimage_len = get_le32(area.data() + 12);
		h.rimage_len = get_le32(area.data() + 48);
		h.cimage_len = get_le32(area.data() + 84);
	}

	struct manifest m;
	int bad = -1, want_bad = -1;
	struct strings s = {};
	enum manifest_verdict got = parse_manifest(area.data(), (int64_t)n, &h, &m, &bad);
	enum manifest_verdict want = model(area.data(), n, &h, &want_bad, &s);
	if (got != want || bad != want_bad)
		fuzz_fail("area of %zu bytes: parse gave %d (entry %d), model %d (entry %d)", n,
			  got, bad, want, want_bad);
	if (got != MANIFEST_OK) {
		if ((got == MANIFEST_NONE) != (manifest_verdict_text(got) == nullptr))
			fuzz_fail("verdict %d: words and refusal disagree", got);
		return 0;
	}
	if (s.count != (manifest_has_release(&m) ? m.nr_compatible + 1 : 0))
		fuzz_fail("%d strings parsed, the model read %d", m.nr_compatible + 1, s.count);
	for (int i = 0; i < s.count; i++) {
		const struct manifest_string *p = i == 0 ? &m.version_string : &m.compatible[i - 1];
		if (p->len != word(area.data() + s.at[i]) ||
		    memcmp(p->text, area.data() + s.at[i] + 4, (size_t)p->len) != 0 ||
		    p->text[p->len] != '\0')
			fuzz_fail("string %d is not the model's", i);
		if (i > 0 && !manifest_lists_compatible(&m, p->text))
			fuzz_fail("compatible string %d is not listed", i);
	}
	std::vector<unsigned char> back((size_t)manifest_encoded_size(&m));
	manifest_encode(&m, back.data());
	if (memcmp(back.data(), area.data(), back.size()) != 0)
		fuzz_fail("a manifest of %d signatures encodes to other bytes", m.nr_signatures);
	return 0;
}
