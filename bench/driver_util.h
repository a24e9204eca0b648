// Measurements every benchmark driver reports, printed as key=value pairs so
// bench/run.sh can pick them out of a driver's output.
#pragma once

#include <cstdint>

namespace qbench {

// Monotonic clock in seconds.
double now_s();

// CPU seconds (user + system) of this process alone, without its children:
// the export's children are git, whose time is the floor, not the library's.
double self_cpu_s();

// Peak and current resident set of this process in KiB (VmHWM, VmRSS), or -1.
// Unlike /usr/bin/time's figure these leave out waited-for children.
int64_t peak_rss_kib();
int64_t current_rss_kib();

}  // namespace qbench
