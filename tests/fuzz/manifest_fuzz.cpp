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

// The verdict from the bytes alone.
enum manifest_verdict model(const unsigned char *a, size_t n, const struct image_header *h,
			    int *bad)
{
	static const unsigned char magic[8] = { 0x89, 'F', 'W', 'M', '\r', '\n', 0x1a, '\n' };
	const int64_t table[3] = { h->kimage_len, h->rimage_len, h->cimage_len };

	if (n < 12 || memcmp(a, magic, 8) != 0)
		return MANIFEST_NONE;
	if (word(a + 8) != 1)
		return MANIFEST_BAD_VERSION;
	if (n < 124)
		return MANIFEST_TRUNCATED;
	int64_t count = word(a + 120);
	if (count < 0 || count > 16)
		return MANIFEST_BAD_COUNT;
	if ((int64_t)n < 124 + 74 * count)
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
	if ((data[0] & 1) && n >= 124) {
		h.kimage_len = get_le32(area.data() + 12);
		h.rimage_len = get_le32(area.data() + 48);
		h.cimage_len = get_le32(area.data() + 84);
	}

	struct manifest m;
	int bad = -1, want_bad = -1;
	enum manifest_verdict got = parse_manifest(area.data(), (int64_t)n, &h, &m, &bad);
	enum manifest_verdict want = model(area.data(), n, &h, &want_bad);
	if (got != want || bad != want_bad)
		fuzz_fail("area of %zu bytes: parse gave %d (entry %d), model %d (entry %d)", n,
			  got, bad, want, want_bad);
	if (got != MANIFEST_OK) {
		if ((got == MANIFEST_NONE) != (manifest_verdict_text(got) == nullptr))
			fuzz_fail("verdict %d: words and refusal disagree", got);
		return 0;
	}
	std::vector<unsigned char> back((size_t)manifest_size(m.nr_signatures));
	manifest_encode(&m, back.data());
	if (memcmp(back.data(), area.data(), back.size()) != 0)
		fuzz_fail("a manifest of %d signatures encodes to other bytes", m.nr_signatures);
	return 0;
}
