// The process heap, set up once at start for how this program allocates.
#pragma once

namespace dm {

// Call first in main, before any thread starts. A command builds and drops megabytes of rows,
// file texts and replies at a time, and every fresh 4 KiB page it touches costs a page fault
// (expensive under virtualisation). This keeps every thread on the main heap, serves blocks up
// to 32 MiB from it rather than from mappings of their own, keeps 64 MiB of it reserved, and asks
// the kernel to back that reserve with 2 MiB pages where it allows them (transparent huge pages
// "madvise" or "always"), so a 10 MiB command faults a few times instead of a few thousand.
// Builds with a sanitizer keep their own allocator untouched.
void prepare_heap();

}  // namespace dm
