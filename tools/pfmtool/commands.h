// The subcommands. Each reads its inputs, reports on `out`, prints a
// message on `err` when it cannot do its job, and returns the exit status.
#pragma once

#include "pfmtool/options.h"

#include <ostream>

int runPng(const Options& options, std::ostream& out, std::ostream& err);
int runCompare(const Options& options, std::ostream& out, std::ostream& err);
int runConvert(const Options& options, std::ostream& out, std::ostream& err);
int runStats(const Options& options, std::ostream& out, std::ostream& err);
