#include "common/Console.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace corvith::Console {
namespace {

// The console's lock. Every session thread takes it for each line it logs, briefly (to copy the line);
// a thread that finds it taken spins a little before it sleeps, since sleeping and being woken cost a
// system call on each side, many times what the holder needs to finish.
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;

  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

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

  void Append(int descriptor, std::initializer_list<std::string_view> pieces) {
    std::size_t length = 1;
    for (const auto piece : pieces) length += piece.size();
    std::unique_lock lock(mutex_);
    if (stopped_) {
      std::string line;
      for (const auto piece : pieces) line.append(piece);
      WriteAll(descriptor, line.append(1, '\n'));
      return;
    }
    if (appended_ - written_ + length > kMaxPending) {
      ++dropped_;
      return;
    }
    std::string& buffer = descriptor == STDERR_FILENO ? err_ : out_;
    for (const auto piece : pieces) buffer.append(piece);
    buffer.push_back('\n');
    appended_ += length;
    // A writer that is looking every kGather finds the line by itself; only a sleeping one is woken.
    if (asleep_) {
      asleep_ = false;
      pending_.notify_one();
    }
  }

 private:
  static constexpr std::size_t kMaxPending = 4 << 20;
  static constexpr std::size_t kKeptCapacity = 64 << 10;
  // Each turn costs the writer a wake-up (tens of microseconds on a virtual machine, about a seventh
  // of a busy appliance's CPU at a turn every 2 ms); nobody reading the console sees 10 ms.
  static constexpr std::chrono::milliseconds kGather{10};
  static constexpr std::chrono::seconds kStayAwake{1};

  ConsoleWriter() : thread_([this] { Drain(); }) {}

  // While lines keep coming the writer takes them every kGather, so that a busy appliance writes (and
  // wakes whoever reads its console) at most once per kGather, not once per line or back to back, and
  // the threads that log never have to wake it; after kStayAwake without a line it sleeps until the next
  // one.
  void Drain() {
    std::unique_lock lock(mutex_);
    auto lastLine = std::chrono::steady_clock::now();
    // The lines being written. Swapped with the pending ones, so that both keep their capacity and
    // appending seldom has to grow a buffer.
    std::string out, err;
    for (;;) {
      // Lets the lines of the next moment gather. A plain sleep rather than a timed wait on pending_: a
      // condition variable takes its mutex back marked as contended, which would cost a wake-up call
      // on every turn; the stop is seen within kGather.
      lock.unlock();
      std::this_thread::sleep_for(kGather);
      lock.lock();
      if (out_.empty() && err_.empty()) {
        if (stopping_) break;
        if (std::chrono::steady_clock::now() - lastLine >= kStayAwake) {
          asleep_ = true;
          pending_.wait(lock, [&] { return stopping_ || !out_.empty() || !err_.empty(); });
          asleep_ = false;
        }
        continue;
      }
      lastLine = std::chrono::steady_clock::now();
      out.swap(out_);
      err.swap(err_);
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
      Recycle(out);
      Recycle(err);
      flushed_.notify_all();
    }
    stopped_ = true;
    flushed_.notify_all();
  }

  // Empties a written buffer for its next turn; one that a burst made large is given back.
  static void Recycle(std::string& buffer) {
    if (buffer.capacity() > kKeptCapacity) {
      buffer = std::string();
    } else {
      buffer.clear();
    }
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

  SpinningMutex mutex_;
  std::condition_variable_any pending_;
  std::condition_variable_any flushed_;
  std::uint64_t appended_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t dropped_ = 0;  // lines not queued since the writer last took the buffers
  std::string out_;
  std::string err_;
  bool asleep_ = false;  // the writer waits to be woken by the next line
  bool stopping_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

std::atomic<bool> traceLines{true};

}  // namespace

void WriteLine(std::string_view text) { ConsoleWriter::Instance().Append(STDOUT_FILENO, {text}); }

void WriteLine(std::initializer_list<std::string_view> pieces) {
  ConsoleWriter::Instance().Append(STDOUT_FILENO, pieces);
}

bool TraceLinesOn() { return traceLines.load(std::memory_order_relaxed); }

void WriteTraceLine(std::string_view text) {
  if (TraceLinesOn()) WriteLine(text);
}

void WriteTraceLine(std::initializer_list<std::string_view> pieces) {
  if (TraceLinesOn()) WriteLine(pieces);
}

void SetTraceLines(bool on) { traceLines.store(on, std::memory_order_relaxed); }

void WriteErrorLine(std::string_view text) { ConsoleWriter::Instance().Append(STDERR_FILENO, {text}); }

void Flush() { ConsoleWriter::Instance().Flush(); }

}  // namespace corvith::Console
