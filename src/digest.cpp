// SPDX-License-Identifier: MIT
#include "digest.h"

#include <cstring>

// Odd multipliers (the golden ratio's and two of murmur3's constants),
// distinct per lane so that swapped words change the result.
static const uint32_t lane_prime[4] = {
	0x9e3779b1u, 0x85ebca6bu, 0xc2b2ae35u, 0x27d4eb2fu,
};
static const uint32_t lane_seed[4] = {
	0x243f6a88u, 0x85a308d3u, 0x13198a2eu, 0x03707344u,
};

static uint32_t rotl32(uint32_t v, int r)
{
	return v << r | v >> (32 - r);
}

static uint32_t load_le32(const unsigned char *p)
{
	return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
	       (uint32_t)p[3] << 24;
}

// Each step is a bijection of the lane for a given word and of the word
// for a given lane: one changed word always changes its lane. The rotation
// carries high bits down, which multiplication alone never does.
static void mix_block(uint32_t lane[4], const unsigned char *p)
{
	for (size_t i = 0; i < 4; i++)
		lane[i] = (rotl32(lane[i], 13) ^ load_le32(p + 4 * i)) * lane_prime[i];
}

void digest_init(struct digest *d)
{
	memcpy(d->lane, lane_seed, sizeof d->lane);
	d->npending = 0;
	d->len = 0;
}

void digest_update(struct digest *d, const unsigned char *p, size_t n)
{
	d->len += n;
	if (d->npending > 0) {
		size_t take = sizeof d->pending - d->npending;

		if (take > n)
			take = n;
		memcpy(d->pending + d->npending, p, take);
		d->npending += (uint32_t)take;
		p += take;
		n -= take;
		if (d->npending < sizeof d->pending)
			return;
		mix_block(d->lane, d->pending);
		d->npending = 0;
	}
	for (; n >= sizeof d->pending; p += sizeof d->pending, n -= sizeof d->pending)
		mix_block(d->lane, p);
	memcpy(d->pending, p, n);
	d->npending = (uint32_t)n;
}

static uint32_t avalanche(uint32_t h)
{
	h ^= h >> 16;
	h *= 0x85ebca6bu;
	h ^= h >> 13;
	h *= 0xc2b2ae35u;
	return h ^ h >> 16;
}

// The short last block is padded with zeros; the length tells it from
// bytes that really are zero.
uint64_t digest_final(const struct digest *d)
{
	uint32_t lane[4];
	unsigned char last[sizeof d->pending] = {};

	memcpy(lane, d->lane, sizeof lane);
	if (d->npending > 0) {
		memcpy(last, d->pending, d->npending);
		mix_block(lane, last);
	}
	uint32_t lo = avalanche(lane[0] ^ rotl32(lane[2], 7) ^ (uint32_t)d->len);
	uint32_t hi = avalanche(lane[1] ^ rotl32(lane[3], 7) ^ (uint32_t)(d->len >> 32) ^ lo);
	return (uint64_t)hi << 32 | lo;
}

uint64_t digest_of(const unsigned char *p, size_t n)
{
	struct digest d;

	digest_init(&d);
	digest_update(&d, p, n);
	return digest_final(&d);
}
