#include "common/Console.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvith::Console {
namespace {

// Lines are appended to a buffer that one writer thread empties, so that the thread that logs never
// waits for a slow reader of the console, and lines logged close together leave in one write. Past
// kMaxPending unwritten bytes (nobody reads the console) further lines are dropped and counted, and once
// the console takes what was pending, one line says how many were dropped. Lines logged after the
// writer has stopped (at exit) are written at once.
class ConsoleWriter {
 public:
  static ConsoleWriter& Instance() {
    static ConsoleWriter writer;
    return writer;
  }

  ~ConsoleWriter() {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    pending_.notify_all();
    thread_.join();
  }

  void Flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = appended_;
    flushed_.wait(lock, [&] { return written_ >= target || stopped_; });
  }

  void Append(int descriptor, std::string_view text) {
    std::unique_lock lock(mutex_);
    if (stopped_) {
      WriteAll(descriptor, std::string(text) + '\n');
      return;
    }
    if (appended_ - written_ + text.size() + 1 > kMaxPending) {
      ++dropped_;
      return;
    }
    const bool wasIdle = out_.empty() && err_.empty();
    std::string& buffer = descriptor == STDERR_FILENO ? err_ : out_;
    buffer.append(text).push_back('\n');
    appended_ += text.size() + 1;
    if (wasIdle) pending_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxPending = 4 << 20;
  static constexpr std::chrono::milliseconds kGather{2};

  ConsoleWriter() : thread_([this] { Drain(); }) {}

  void Drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      pending_.wait(lock, [&] { return stopping_ || !out_.empty() || !err_.empty(); });
      if (out_.empty() && err_.empty()) break;
      if (!stopping_) {
        // Lets the lines of the next moment gather, so that a busy appliance writes (and wakes
        // whoever reads its console) about once per kGather, not once per line.
        lock.unlock();
        std::this_thread::sleep_for(kGather);
        lock.lock();
      }
      std::string out = std::exchange(out_, {});
      std::string err = std::exchange(err_, {});
      // Lines dropped so far came after everything taken now and before anything logged from now on.
      const std::uint64_t dropped = std::exchange(dropped_, 0);
      lock.unlock();
      WriteAll(STDOUT_FILENO, out);
      WriteAll(STDERR_FILENO, err);
      if (dropped > 0) {
        WriteAll(STDOUT_FILENO,
                 "[Console] Dropped " + std::to_string(dropped) + " lines while the console was not being read\n");
      }
      lock.lock();
      written_ += out.size() + err.size();
      flushed_.notify_all();
    }
    stopped_ = true;
    flushed_.notify_all();
  }

  // Errors (a closed console) drop the text: there is nowhere left to report them.
  static void WriteAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
      const ssize_t written = ::write(descriptor, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  std::mutex mutex_;
  std::condition_variable pending_;
  std::condition_variable flushed_;
  std::uint64_t appended_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;  // lines not queued since the writer last took the buffers
  std::string out_;
  std::string err_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

}  // namespace

void WriteLine(std::string_view text) { ConsoleWriter::Instance().Append(STDOUT_FILENO, text); }

void WriteErrorLine(std::string_view text) { ConsoleWriter::Instance().Append(STDERR_FILENO, text); }

void Flush() { ConsoleWriter::Instance().Flush(); }

}  // namespace corvith::Console
