/*
 * Packs named entries into a ZIP held in memory through libzip and returns its bytes. Build opens
 * an archive over a growing buffer, AddEntry registers the contents, closing the archive
 * compresses and writes them, and ReadAllBytes then copies the buffer out. A libzip failure
 * becomes a std::runtime_error, and the two handle types release what is still open as it unwinds.
 */
#include "packages/PackageArchive.h"

#include <zip.h>

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <stdexcept>

namespace corvith::PackageArchive {
namespace {

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourceHandle = std::unique_ptr<zip_source_t, SourceFree>;

struct ArchiveDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveDiscard>;

// The detail is copied into the exception before unwinding frees the libzip object that owns the
// text.
[[noreturn]] void Fail(const std::string& what, const char* detail) {
  throw std::runtime_error("Cannot build the package archive: " + what + " (" + detail + ")");
}
[[noreturn]] void Fail(const std::string& what, zip_t* archive) { Fail(what, zip_strerror(archive)); }
[[noreturn]] void Fail(const std::string& what, zip_source_t* source) {
  Fail(what, zip_error_strerror(zip_source_error(source)));
}

void AddEntry(zip_t* archive, const Entry& entry, std::time_t modified) {
  // The buffer is not copied: `entry` outlives the archive's close, which is when it is read.
  zip_source_t* data = zip_source_buffer(archive, entry.Content.data(), entry.Content.size(), 0);
  if (data == nullptr) Fail("entry " + entry.Name, archive);
  // On success the archive takes over the source; on failure it still belongs to the caller, hence
  // the free below.
  const zip_int64_t index = zip_file_add(archive, entry.Name.c_str(), data, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(data);
    Fail("entry " + entry.Name, archive);
  }
  const auto at = static_cast<zip_uint64_t>(index);
  // Unix mode bits sit in the upper half of the 32-bit attributes: a regular file with 0600 is
  // 0100600 octal, 0x8180, stored as 0x81800000.
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 ||
      zip_file_set_mtime(archive, at, modified, 0) != 0 ||
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, (S_IFREG | entry.Mode) << 16) != 0) {
    Fail("entry " + entry.Name, archive);
  }
}

std::string ReadAllBytes(zip_source_t* source) {
  if (zip_source_open(source) != 0) Fail("reading back", source);
  std::string bytes;
  char buffer[16384];
  for (;;) {
    // Zero marks the end and a negative count an error, so the sign is checked before the cast to
    // an unsigned size.
    const zip_int64_t count = zip_source_read(source, buffer, sizeof buffer);
    if (count < 0) {
      zip_source_close(source);
      Fail("reading back", source);
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  zip_source_close(source);
  return bytes;
}

}  // namespace

std::string Build(const std::vector<Entry>& entries, UtcTime modified) {
  zip_error_t error;
  zip_error_init(&error);
  SourceHandle target(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!target) Fail("memory buffer", zip_error_strerror(&error));
  // The archive takes a reference when opened and drops it when closed; keep ours to read the result.
  zip_source_keep(target.get());
  ArchiveHandle archive(zip_open_from_source(target.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    // Copied because zip_error_fini may free the text that zip_error_strerror returned.
    const std::string detail = zip_error_strerror(&error);
    zip_error_fini(&error);
    Fail("open", detail.c_str());
  }
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(modified));
  for (const Entry& entry : entries) AddEntry(archive.get(), entry, seconds);
  // A failed close leaves the archive open, so the handle must still own it here to discard it.
  if (zip_close(archive.get()) != 0) Fail("close", archive.get());
  archive.release();  // closed: nothing left to discard
  return ReadAllBytes(target.get());
}

}  // namespace corvith::PackageArchive
