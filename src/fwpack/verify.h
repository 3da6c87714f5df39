// SPDX-License-Identifier: MIT
// fwpack verify -p KEY.pub IMAGE: the image checked as a device holding
// that one key would, every component too; one line on success, as
// minisign -V says what it verified.
#pragma once

#include "options.h"

int cmd_verify(const struct options *o);
