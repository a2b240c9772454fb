// The memory a process may still take on Linux and other POSIX systems: the
// address-space limit, the cgroups and the system's available memory (see
// memory_room in files.h). The cgroups' part reads its files below a root of
// the caller's, so that a table of cases can lay out its own.
#pragma once

#include <cstdint>
#include <string>

// What the cgroups that hold the process let it take beyond what they hold
// already, the least of its own cgroup's and every one above it that the
// mount shows: cgroup v2's memory.max less memory.current, and, where the
// memory controller is bound to cgroup v1, memory.limit_in_bytes less
// memory.usage_in_bytes. The page cache that the kernel would drop first
// (inactive_file in memory.stat, total_inactive_file in v1's) counts as
// free, as container runtimes count a container's use: an archive read
// once fills the cache, not the memory. -1 where no cgroup sets a limit.
// Every file is read below `root` ("" for the system's own):
// /proc/self/cgroup, /proc/self/mountinfo, and the cgroup files under the
// mounts that it lists.
int64_t cgroup_memory_room(const std::string& root);
