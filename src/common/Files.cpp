/*
 * Reads, replaces, restricts and locks files through POSIX calls, and turns their failures into
 * std::system_error with the errno and the path. A replacement is written to a temporary file
 * beside its target and renamed over it, so that a reader opens either the old content or the new.
 * The temporary's name follows a fixed pattern, by which leftovers of an interrupted replacement
 * are found later.
 */
#include "common/Files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <utility>

namespace corvith::Files {
namespace {

// Reads errno itself, so call it straight after the failed call, before anything else can change
// errno.
[[noreturn]] void ThrowErrno(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " '" + path.string() + "'");
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  // Hands the descriptor to the caller and keeps -1, so that the destructor does not close it a
  // second time.
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// One write may take only part of the content: if 4 of 10 bytes go out, the next turn offers the
// other 6.
void WriteFully(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot write", path);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A bare file name has an empty parent path, which cannot be opened or listed as a folder.
std::filesystem::path FolderOf(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// A replacement's temporary file is named "." + the file's name + "." + six letters or digits (mkstemp).
constexpr std::string_view kTemporarySuffix = "XXXXXX";

std::string TemporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + "."; }

// For "keys.json" the prefix is ".keys.json." with 11 characters, so a match has exactly 17, the
// last six alphanumeric.
bool IsTemporaryOf(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

// Only a missing file gives nullopt; an empty one gives an empty string.
std::optional<std::string> ReadAll(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.Get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno("Cannot open", path);
  }
  // Read straight into a buffer of the file's size; a file that grows meanwhile is read to its end.
  struct stat status {};
  // The spare byte leaves room for the read that finds the end: a 100-byte file fills 100 of 101,
  // and the next read returns 0 without growing the buffer. It also keeps the buffer from starting
  // at size 0, which doubling could not enlarge.
  std::string content(::fstat(file.Get(), &status) == 0 ? static_cast<std::size_t>(status.st_size) + 1 : 65536, '\0');
  std::size_t filled = 0;
  for (;;) {
    if (filled == content.size()) content.resize(content.size() * 2);
    const ssize_t count = ::read(file.Get(), content.data() + filled, content.size() - filled);
    if (count < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("Cannot read", path);
    }
    if (count == 0) break;
    filled += static_cast<std::size_t>(count);
  }
  content.resize(filled);
  return content;
}

void ReplaceAtomically(const std::filesystem::path& path, std::string_view content) {
  const auto folder = FolderOf(path);
  std::string temporary = (folder / (TemporaryPrefix(path) + std::string(kTemporarySuffix))).string();
  // mkostemp writes the chosen letters into `temporary`, which from here on holds the real name.
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Get() < 0) ThrowErrno("Cannot create a temporary file beside", path);
  try {
    if (::fchmod(file.Get(), S_IRUSR | S_IWUSR) != 0) ThrowErrno("Cannot set permissions of", temporary);
    WriteFully(file.Get(), content, temporary);
    // Flushed before the rename; otherwise a crash could leave the target's name on incomplete
    // content.
    if (::fsync(file.Get()) != 0) ThrowErrno("Cannot flush", temporary);
    // Released before closing, so that the descriptor is not closed again even when close reports
    // an error.
    if (::close(file.Release()) != 0) ThrowErrno("Cannot close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) ThrowErrno("Cannot replace", path);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // Make the rename itself durable.
  FileDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported, as the new content is already in place under its name.
  if (directory.Get() >= 0) ::fsync(directory.Get());
}

// Must not run during a replacement of the same path, since the temporary in use would match and
// be removed.
std::size_t RemoveLeftoverTemporaries(const std::filesystem::path& path) {
  const std::string prefix = TemporaryPrefix(path);
  std::size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(FolderOf(path))) {
    // Symbolic links are ruled out first because is_regular_file follows them.
    if (entry.is_symlink() || !entry.is_regular_file() || !IsTemporaryOf(entry.path().filename().string(), prefix)) {
      continue;
    }
    if (std::filesystem::remove(entry.path())) ++removed;
  }
  return removed;
}

// Creates a missing file empty and leaves existing content alone. O_NOFOLLOW makes the open fail
// when the path itself is a symbolic link.
void KeepOwnerOnly(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR));
  if (file.Get() < 0) ThrowErrno("Cannot open", path);
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) ThrowErrno("Cannot read the permissions of", path);
  // Clears the group's and others' bits and keeps the owner's: 0644 becomes 0600.
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::fchmod(file.Get(), status.st_mode & S_IRWXU) != 0)
    ThrowErrno("Cannot set permissions of", path);
}

// Blocks until the lock is free. flock ties the lock to this open of the file, so two FileLocks in
// one process exclude each other too.
FileLock::FileLock(const std::filesystem::path& lockFile)
    : fd_(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR)) {
  if (fd_ < 0) ThrowErrno("Cannot open the lock file", lockFile);
  while (::flock(fd_, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    // The destructor does not run when the constructor throws, so the descriptor is closed here,
    // with errno kept across the close for the message.
    const int error = errno;
    ::close(fd_);
    errno = error;
    ThrowErrno("Cannot lock", lockFile);
  }
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() { ::close(fd_); }

}  // namespace corvith::Files
