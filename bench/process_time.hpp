#pragma once
// The processor time a process has had so far, all its threads together: the scheduler's own
// count, in nanoseconds, from /proc. Waiting for a core on a busy machine does not count, so a
// figure made of it holds where the wall clock swings with the load.
#include <dirent.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace quor::bench {

inline double process_time_ns(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (FILE* f = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r")) {
        unsigned long long ns = 0;
        if (std::fscanf(f, "%llu", &ns) == 1) total += static_cast<double>(ns);
        std::fclose(f);
      }
    }
    ::closedir(dir);
  }
  return total;
}

}  // namespace quor::bench
