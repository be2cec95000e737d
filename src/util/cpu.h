// How many cores this process may run on.
#pragma once

namespace dm {

// The cores the process is allowed to run on (its affinity, so a process pinned to two cores of
// eight counts two), at least 1.
unsigned usable_cores();

}  // namespace dm
