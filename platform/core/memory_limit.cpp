/*
 * Finds the process's memory ceiling from cgroup files read as text and from the machine's
 * physical memory. AvailableMemory() hands the text of two /proc files to CgroupMemoryLimit(),
 * which looks up the mount for each line that governs memory and walks from the named cgroup up to
 * the mount point, keeping the lowest limit. Unreadable files and unparsable values count as no
 * limit, so no errors are reported.
 */
#include "platform/core/memory_limit.h"

#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace {

// A file that cannot be opened gives an empty string, which LimitIn() then takes as no limit.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Keeps empty parts, which the v2 test in CgroupMemoryLimit() relies on: "0::/a" split at ':'
// gives "0", "" and "/a". The parts are views, so the text must outlive them.
std::vector<std::string_view> Split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(by, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "max" (v2) and v1's huge "no limit" values are no limit.
std::optional<uint64_t> LimitIn(const std::string& text) {
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, value);
  // Parsing stops at the first character that is not a digit, so a trailing newline does no harm.
  // "max", empty text and numbers beyond 64 bits end here.
  if (ec != std::errc() || p == text.data()) return {};
  if (value >= (uint64_t{1} << 60)) return {};
  return value;
}

struct Mount {
  std::string root;   // the cgroup path this mount shows at its mount point
  std::string point;  // where it is mounted
};

// The mount of the v2 hierarchy, or of the v1 hierarchy that has the memory controller.
std::optional<Mount> FindMount(const std::string& mountinfo, bool v2) {
  for (std::string_view line : Split(mountinfo, '\n')) {
    // The number of optional fields before " - " varies, so the filesystem type and its options
    // are located from this separator.
    const size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) continue;
    const auto fields = Split(line.substr(0, dash), ' ');
    const auto tail = Split(line.substr(dash + 3), ' ');
    if (fields.size() < 5 || tail.size() < 3) continue;
    if (v2 ? tail[0] != "cgroup2" : tail[0] != "cgroup") continue;
    if (!v2) {
      bool memory = false;
      for (std::string_view option : Split(tail[2], ','))
        if (option == "memory") memory = true;
      if (!memory) continue;
    }
    return Mount{std::string(fields[3]), std::string(fields[4])};
  }
  return {};
}

}  // namespace

std::optional<MemoryLimit> CgroupMemoryLimit(const std::string& proc_self_cgroup,
                                             const std::string& mountinfo, const std::string& root) {
  std::optional<MemoryLimit> lowest;
  for (std::string_view line : Split(proc_self_cgroup, '\n')) {
    const auto parts = Split(line, ':');
    if (parts.size() < 3) continue;
    // With v1 and v2 lines both present, each is followed and the lower limit wins.
    bool v2 = parts[0] == "0" && parts[1].empty();
    bool v1 = false;
    for (std::string_view controller : Split(parts[1], ','))
      if (controller == "memory") v1 = true;
    if (!v2 && !v1) continue;
    const std::optional<Mount> mount = FindMount(mountinfo, v2);
    if (!mount) continue;
    std::string path(parts[2].substr(0, parts[2].find_last_not_of(' ') + 1));
    // The part of the path below the mount's own root is what lies under the mount point.
    if (mount->root != "/" && path.starts_with(mount->root)) path = path.substr(mount->root.size());
    const char* file = v2 ? "/memory.max" : "/memory.limit_in_bytes";
    // For "/a/b" this reads the file in /a/b, then /a, then the mount point itself. A path left
    // empty by removing the mount's root reads only the mount point.
    while (true) {
      const std::string at = root + mount->point + (path == "/" ? "" : path) + file;
      if (std::optional<uint64_t> limit = LimitIn(ReadFile(at)); limit && (!lowest || *limit < lowest->bytes))
        lowest = MemoryLimit{*limit, "cgroup " + at};
      if (path.empty() || path == "/") break;
      const size_t slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return lowest;
}

MemoryLimit AvailableMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
  // sysconf() returns -1 on failure, which the cast would turn into a huge size, so 0 stands for
  // unknown.
  MemoryLimit physical{pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0,
                       "physical memory"};
  std::optional<MemoryLimit> cgroup =
      CgroupMemoryLimit(ReadFile("/proc/self/cgroup"), ReadFile("/proc/self/mountinfo"));
  // An unknown physical size must not win the comparison as the smaller number.
  if (cgroup && (physical.bytes == 0 || cgroup->bytes < physical.bytes)) return *cgroup;
  return physical;
}
