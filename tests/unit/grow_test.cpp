// SPDX-License-Identifier: MIT
// A growing list keeps what it holds and doubles its room when full.
#include "grow.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(Grow, KeepsEveryElementAndDoubles)
{
	int *list = nullptr, count = 0, cap = 0;
	std::vector<int> caps;

	for (int i = 0; i < 100; i++) {
		list = (int *)grow_array(list, sizeof *list, count, &cap, 8);
		if (caps.empty() || caps.back() != cap)
			caps.push_back(cap);
		list[count++] = i * 7;
	}
	EXPECT_EQ(caps, (std::vector<int>{ 8, 16, 32, 64, 128 }));
	for (int i = 0; i < count; i++)
		ASSERT_EQ(list[i], i * 7) << i;
	free(list);
}

} // namespace
