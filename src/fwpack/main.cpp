// SPDX-License-Identifier: MIT
// fwpack: make, list and unpack the firmware images fwinstall reads. This
// file is the choice of command; the options are options.cpp's, the
// usage usage.cpp's.
#include <cstring>

#include "create.h"
#include "extract.h"
#include "list.h"
#include "options.h"
#include "output.h"
#include "signimage.h"
#include "usage.h"
#include "verify.h"

int main(int argc, char **argv)
{
	struct options o = {};

	remove_temp_on_stop_signals();
	argv[0] = (char *)"fwpack";	// the name getopt puts in its messages
	int r = parse_options(argc, argv, &o);
	if (r)
		return r;
	if (o.nr_args == 0)
		return usage_error("no command");
	if (strcmp(o.args[0], "create") == 0)
		return cmd_create(&o);
	if (strcmp(o.args[0], "list") == 0)
		return cmd_list(&o);
	if (strcmp(o.args[0], "extract") == 0)
		return cmd_extract(&o);
	if (strcmp(o.args[0], "verify") == 0)
		return cmd_verify(&o);
	if (strcmp(o.args[0], "sign") == 0)
		return cmd_sign(&o);
	return usage_error_word("unknown command", o.args[0], "");
}
