#include "common/Console.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace corvith::Console {
namespace {

std::mutex& ConsoleLock() {
  static std::mutex lock;
  return lock;
}

void WriteWholeLine(std::FILE* stream, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  std::lock_guard guard(ConsoleLock());
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void WriteLine(std::string_view text) { WriteWholeLine(stdout, text); }

void WriteErrorLine(std::string_view text) { WriteWholeLine(stderr, text); }

}  // namespace corvith::Console
