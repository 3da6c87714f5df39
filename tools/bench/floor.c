// SPDX-License-Identifier: MIT
/*
 * floor: a stdio-only static program, the size and memory floor of any
 * static glibc armhf program such as fwinstall.
 */
#include <stdio.h>

int main(void)
{
	printf("floor\n");
	return 0;
}
