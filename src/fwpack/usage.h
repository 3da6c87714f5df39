// SPDX-License-Identifier: MIT
// fwpack's usage and help texts and its usage errors, which the command
// line and every command end with.
#pragma once

#include <cstdio>

// The synopsis, then (print_help) what each command and option does.
void print_usage(FILE *out);
void print_help(FILE *out);

// A message (or none, when getopt has printed one), then the usage:
// status 2.
int usage_error(const char *why);

// "fwpack: WHAT 'WORD'THEN", then the usage: status 2. The word's control
// characters and backslashes are written as \ooo.
int usage_error_word(const char *what, const char *word, const char *then);
