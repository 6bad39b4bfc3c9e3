// The public pages under Web/Pages: which request paths name a servable file (no dot-files, no
// directories, no escape from the folder, a known content type), and reading it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvith {

class StaticPages {
 public:
  struct Page {
    std::filesystem::path File;
    std::string ContentType;
  };

  // `root` is made absolute and canonical; it must exist.
  explicit StaticPages(const std::filesystem::path& root);

  // The file a request path names, when the path may be served at all. No file-system access.
  std::optional<Page> Resolve(std::string_view requestPath) const;
  // The page's bytes when it is a regular file still inside the root (links included); blocking.
  std::optional<std::string> Read(const Page& page) const;

  // The content type for a file name's extension, ignoring case; empty when the extension is unknown.
  static std::optional<std::string> ContentTypeFor(std::string_view fileName);

 private:
  std::filesystem::path root_;
};

}  // namespace corvith
