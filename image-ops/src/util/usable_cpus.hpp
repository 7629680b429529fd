// How many CPUs this process may keep busy: the CPUs it may run on (its affinity, as set by
// taskset or a container's cpuset) and the share a cgroup CPU quota allows (cgroup v2 cpu.max,
// v1 cpu.cfs_quota_us / cpu.cfs_period_us) of its own cgroup and every cgroup above it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace pixmarl::util {

// The smaller of the two, at least 1; asked afresh at each call.
std::size_t usable_cpus();

// The CPUs the calling thread may run on (at least 1).
std::size_t affinity_cpus();

// The CPUs the tightest CPU quota on the process's cgroups allows, rounded up; nothing when no
// quota applies. `cgroup_file` and `mountinfo_file` are /proc/self/cgroup and
// /proc/self/mountinfo; the quota files are read below the mount points the latter names.
std::optional<std::size_t> cgroup_cpu_limit(
    const std::filesystem::path& cgroup_file = "/proc/self/cgroup",
    const std::filesystem::path& mountinfo_file = "/proc/self/mountinfo");

// A quota of `quota` microseconds of CPU time every `period` microseconds, as CPUs rounded up;
// nothing for no quota (a quota of "max" or below 0) or a period that makes no sense.
std::optional<std::size_t> cpus_of_quota(std::int64_t quota, std::int64_t period);

}  // namespace pixmarl::util
