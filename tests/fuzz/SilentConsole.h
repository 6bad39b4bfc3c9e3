// Sends standard output to /dev/null: fuzz targets check what the code returns, not the console
// lines it prints, and a line per input would bury libFuzzer's own reports (on standard error).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace corvith::fuzz {

inline void SilenceStandardOutput() {
  const int null = open("/dev/null", O_WRONLY);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0) std::abort();
  close(null);
}

}  // namespace corvith::fuzz
