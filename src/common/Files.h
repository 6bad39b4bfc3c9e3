// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvith::Files {

// The whole content of the file, or empty when no file exists there; throws on any other failure.
std::optional<std::string> ReadAll(const std::filesystem::path& path);

// Replaces the file with `content` atomically: a temporary file in the same folder, written in full,
// flushed to disk and renamed over the target, readable and writable by the owner only. A crash or a
// full disk leaves either the old file or the new one, never a torn or empty one. Throws on failure
// and leaves no temporary file behind.
void ReplaceAtomically(const std::filesystem::path& path, std::string_view content);

// Removes the temporary files that ReplaceAtomically left beside `path` when the process died in the
// middle of a replacement (only regular files named exactly as it names them); returns how many. Call it
// only while no replacement of `path` can be under way.
std::size_t RemoveLeftoverTemporaries(const std::filesystem::path& path);

// Creates the file, empty and readable and writable by the owner only, when it is missing, and takes
// the group's and others' permissions from an existing one. Throws on failure.
void KeepOwnerOnly(const std::filesystem::path& path);

// An exclusive advisory lock (flock) on `lockFile`, created owner-only when absent, held until the
// object ends; waits while another holder has it. Two holders conflict even within one process.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

}  // namespace corvith::Files
