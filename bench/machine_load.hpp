#pragma once
// The machine's load beside a benchmark's figures: a ratio measured while other work ran says
// less of the code than one of a quiet machine, and the reader should see which it was. A
// MachineLoad made first in main prints the one-minute load average and the cores at the start,
// and again when it goes at the end of main.
#include <unistd.h>

#include <cstdio>

namespace quor::bench {

// The one-minute load average, or a negative number where /proc does not tell it.
inline double one_minute_load() {
  double load = -1;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

class MachineLoad {
 public:
  MachineLoad() : start_(one_minute_load()) {
    std::printf("machine load at the start: %.2f (one-minute average, %ld cores)\n", start_,
                ::sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
  }
  ~MachineLoad() {
    std::printf("machine load at the end: %.2f (at the start: %.2f)\n", one_minute_load(), start_);
    std::fflush(stdout);
  }
  MachineLoad(const MachineLoad&) = delete;
  MachineLoad& operator=(const MachineLoad&) = delete;

 private:
  double start_;
};

}  // namespace quor::bench
