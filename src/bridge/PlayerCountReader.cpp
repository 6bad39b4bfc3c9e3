/*
 * Gets the player count from a shell command or a file and turns each failure into a line of text
 * in the Result. FromCommand starts the command with a pipe as its output, collects that output
 * under a deadline, waits for the child and checks how it ended. Both it and FromFile pass the
 * text they got to Parse, which makes the number.
 */
#include "bridge/PlayerCountReader.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <climits>

#include "common/Files.h"
#include "common/Text.h"

extern char** environ;

namespace corvith::PlayerCountReader {
namespace {

constexpr auto kCommandLimit = std::chrono::seconds(5);
constexpr std::size_t kMaxOutput = 4096;

}  // namespace

Result Parse(std::string_view text, std::string_view from) {
  // The upper bound fits std::uint32_t, so the cast below loses nothing, and the lower bound
  // refuses negative counts.
  const auto number = Text::ParseInteger(Text::Trim(text), 0, INT32_MAX);
  if (!number) return std::string(from) + " did not give a whole number of players";
  return static_cast<std::uint32_t>(*number);
}

// The child's output is read until it closes it, the limit passes or kMaxOutput bytes arrived; the
// child is killed if it is still running then, and always reaped.
Result FromCommand(const std::string& command) {
  int pipeEnds[2];
  // O_CLOEXEC keeps both ends out of the new program; the copy that dup2 makes as its standard
  // output does not carry the flag and stays open.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return "cannot run players-command: no pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  // A command that reads its input gets end of file at once and does not wait on the bridge's own.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The command gets none of the bridge's sockets.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  const char* arguments[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t child = -1;
  const int failed =
      posix_spawn(&child, "/bin/sh", &actions, nullptr, const_cast<char* const*>(arguments), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The bridge's copy of the write end has to go, or the read below would not see end of file when
  // the child finishes.
  close(pipeEnds[1]);
  if (failed != 0) {
    close(pipeEnds[0]);
    // posix_spawn returns the error number itself, so `failed` is used here and not errno.
    return "cannot run players-command: " + std::string(strerror(failed));
  }

  std::string output;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + kCommandLimit;
  for (;;) {
    // Worked out anew on each pass, so a command that prints a little at a time cannot stretch the
    // limit. Less than one millisecond left rounds down to 0 and counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready{pipeEnds[0], POLLIN, 0};
    // Zero means the time ran out and a negative result may be an interrupting signal; either way
    // the check above decides whether to go on.
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 512> chunk;
    const ssize_t count = read(pipeEnds[0], chunk.data(), chunk.size());
    if (count <= 0 || output.size() > kMaxOutput) break;
    output.append(chunk.data(), static_cast<std::size_t>(count));
  }
  close(pipeEnds[0]);
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before the status, since a killed child would otherwise be reported as a failure with
  // status -1.
  if (timedOut) return "players-command did not finish within 5 s";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "players-command failed (exit status " +
                                                            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
  return Parse(output, "players-command");
}


Result FromFile(const std::filesystem::path& file) {
  try {
    const auto text = Files::ReadAll(file);
    if (!text) return "players-file " + file.string() + " does not exist";
    if (text->size() > kMaxOutput) return "players-file " + file.string() + " is too long to hold a count";
    return Parse(*text, "players-file " + file.string());
  } catch (const std::exception& error) {
    return "cannot read players-file " + file.string() + ": " + error.what();
  }
}

}  // namespace corvith::PlayerCountReader
