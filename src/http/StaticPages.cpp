/*
 * Serves files in two steps. Resolve judges the request path as text alone and builds a file path
 * under the root; Read then follows that path on disk and checks where it really ends. Both steps
 * are needed, since a harmless-looking name can be a link that leads out of the root.
 */
#include "http/StaticPages.h"

#include <algorithm>
#include <array>
#include <utility>

#include "common/Files.h"
#include "common/Text.h"
#include "http/RouteTable.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;

// Doubles as the list of servable extensions: Resolve turns down a file whose extension is not
// here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {".html", "text/html"},        {".htm", "text/html"},        {".css", "text/css"},
    {".js", "text/javascript"},    {".mjs", "text/javascript"},  {".json", "application/json"},
    {".txt", "text/plain"},        {".svg", "image/svg+xml"},    {".png", "image/png"},
    {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
    {".ico", "image/x-icon"},      {".webp", "image/webp"},      {".woff", "font/woff"},
    {".woff2", "font/woff2"},      {".map", "application/json"},
}};

bool IsServableSegment(std::string_view segment) {
  if (segment.empty() || segment.front() == '.') return false;  // "", ".", "..", dot-files
  // Segments arrive decoded, so "a%2F..%2Fb" is "a/../b" by now and must be refused for its
  // separators. The explicit length 4 keeps the NUL inside the set; without it the text would end
  // there.
  return segment.find_first_of(std::string_view("/\\\0:", 4)) == std::string_view::npos;
}

}  // namespace

// Read compares resolved paths with this root, so the root's own links have to be resolved too.
StaticPages::StaticPages(const fs::path& root) : root_(fs::canonical(fs::absolute(root))) {}

std::optional<std::string> StaticPages::ContentTypeFor(std::string_view fileName) {
  // The last dot decides, so "app.min.js" is looked up as ".js".
  const auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  for (const auto& [extension, type] : kContentTypes)
    if (Text::EqualsIgnoreCase(fileName.substr(dot), extension)) return std::string(type);
  return std::nullopt;
}

std::optional<StaticPages::Page> StaticPages::Resolve(std::string_view requestPath) const {
  // A trailing "/" names a directory, which is never listed.
  if (requestPath.empty() || requestPath.front() != '/' || requestPath.back() == '/') return std::nullopt;
  const auto segments = RoutePaths::Split(requestPath);
  if (segments.empty()) return std::nullopt;
  fs::path file = root_;
  for (const auto& segment : segments) {
    if (!IsServableSegment(segment)) return std::nullopt;
    file /= segment;
  }
  auto contentType = ContentTypeFor(segments.back());
  if (!contentType) return std::nullopt;
  return Page{std::move(file), std::move(*contentType)};
}

std::optional<std::string> StaticPages::Read(const Page& page) const {
  std::error_code error;
  // Resolves every link and fails through the error code when the file does not exist, which gives
  // an empty result rather than an exception.
  const fs::path real = fs::canonical(page.File, error);
  if (error || !fs::is_regular_file(real, error)) return std::nullopt;
  // Compares whole path components, not characters: with root "/srv/pages", the file
  // "/srv/pages-old/a.html" differs at the second name, though its text starts the same.
  if (std::mismatch(root_.begin(), root_.end(), real.begin(), real.end()).first != root_.end()) return std::nullopt;
  return Files::ReadAll(real);
}

}  // namespace corvith
