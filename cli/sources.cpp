#include "cli/sources.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/os/files.h"
#include "engine/paths.h"
#include "engine/text_file.h"
#include "pascal/pascal_lexer.h"

namespace vtx::cli {
namespace {

constexpr std::string_view kSourceExtensions[] = {".pas", ".dpr", ".dpk", ".inc", ".pp", ".lpr"};

// The kinds of entry a walk keeps.
constexpr unsigned char kDirectory = 0;
constexpr unsigned char kFile = 1;  // a regular file: no need to look again
constexpr unsigned char kAsk = 2;   // a link: a stat, once it is reached, says where it leads

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = LastDirSeparator(path);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Joins with exactly one separator between the parts: "/", which every
// platform takes, so that the paths found (and the headings of the pages
// made from them) are the same everywhere.
std::string Join(std::string_view directory, std::string_view name) {
  std::string result;
  result.reserve(directory.size() + name.size() + 1);
  result = directory;
  if (!result.empty() && !IsDirSeparator(result.back())) result += '/';
  result += name;
  return result;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps regular files (also through links) and links that lead nowhere,
// so that those are reported when opened; skips fifos, sockets and devices.
bool KeepFile(const std::string& path) {
  os::FileStatus status;
  if (os::StatusOf(path, true, status) != 0) return true;
  return status.kind == os::FileKind::kRegular;
}

}  // namespace

bool IsSourceName(std::string_view name) {
  // Called for every entry of every folder walked: no copy of the name.
  return std::any_of(std::begin(kSourceExtensions), std::end(kSourceExtensions),
                     [&](std::string_view ext) {
                       if (name.size() <= ext.size()) return false;
                       const std::string_view tail = name.substr(name.size() - ext.size());
                       return std::equal(tail.begin(), tail.end(), ext.begin(),
                                         [](char a, char b) { return LowerAscii(a) == b; });
                     });
}

bool HoldsFreePascalSources(const std::vector<std::string>& operands) {
  std::vector<std::string> folders;
  for (const std::string& operand : operands) {
    os::FileStatus status;
    if (operand != "-" && os::StatusOf(operand, true, status) == 0 && status.kind == os::FileKind::kDirectory) {
      folders.push_back(operand);
    } else if (IsFreePascalSourceName(BaseName(operand))) {
      return true;
    }
  }
  std::vector<os::DirectoryEntry> listing;
  while (!folders.empty()) {
    const std::string folder = std::move(folders.back());
    folders.pop_back();
    listing.clear();
    (void)os::ListDirectory(folder, listing);
    for (const os::DirectoryEntry& entry : listing) {
      os::FileKind kind = entry.kind;
      if (kind == os::FileKind::kUnknown) {
        os::FileStatus status;
        if (os::StatusOf(Join(folder, entry.name), false, status) != 0) continue;
        kind = status.kind;
      }
      if (kind == os::FileKind::kDirectory) {
        folders.push_back(Join(folder, entry.name));
      } else if (kind == os::FileKind::kRegular && IsFreePascalSourceName(entry.name)) {
        return true;
      }
    }
  }
  return false;
}

std::string PagePathFor(std::string_view relativeSource, PageFormat format) {
  if (format == PageFormat::kHtml5) return std::string(relativeSource) + ".html";
  const std::string_view name = BaseName(relativeSource);
  std::string page(relativeSource.substr(0, relativeSource.size() - name.size()));
  page += ChangeExtension(name, ".htm");
  return page;
}

SourceWalk::SourceWalk(std::vector<std::string> operands, std::function<void(const std::string&)> onError,
                       PageFormat format)
    : operands_(std::move(operands)), onError_(std::move(onError)), format_(format) {}

void SourceWalk::Enter(std::string path, std::string relative) {
  std::vector<os::DirectoryEntry> listing;
  const int error = os::ListDirectory(path, listing);
  if (error != 0 && listing.empty()) return onError_(FailureText("read directory", path, error));
  Folder folder{std::move(path), std::move(relative), {}, 0};
  for (os::DirectoryEntry& entry : listing) {
    // The listing tells the kind of nearly every entry; a look is needed
    // only where it does not (some file systems) and for links.
    unsigned char kind;
    os::FileKind listed = entry.kind;
    if (listed == os::FileKind::kUnknown) {
      const std::string full = Join(folder.path, entry.name);
      os::FileStatus status;
      if (const int code = os::StatusOf(full, false, status); code != 0) {
        onError_(FailureText("examine", full, code));
        continue;
      }
      listed = status.kind;
    }
    switch (listed) {
      case os::FileKind::kDirectory: kind = kDirectory; break;
      case os::FileKind::kRegular: kind = kFile; break;
      case os::FileKind::kLink: kind = kAsk; break;  // links to folders are not followed
      default: continue;  // fifos, sockets and devices are never sources
    }
    if (kind == kDirectory || IsSourceName(entry.name)) folder.entries.push_back({std::move(entry.name), kind});
  }
  if (error != 0) onError_(FailureText("read directory", folder.path, error));
  std::sort(folder.entries.begin(), folder.entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  folders_.push_back(std::move(folder));
}

bool SourceWalk::Next(std::vector<SourceFile>& out) {
  const std::size_t before = out.size();
  for (;;) {
    if (folders_.empty()) {
      if (out.size() > before || nextOperand_ == operands_.size()) return out.size() > before;
      const std::string& operand = operands_[nextOperand_++];
      os::FileStatus status;
      if (operand != "-" && os::StatusOf(operand, true, status) == 0 && status.kind == os::FileKind::kDirectory) {
        Enter(operand, "");
        continue;
      }
      // Opening reports a missing or unreadable file, and one that is not
      // a regular file (a FIFO, a device), in its turn.
      out.push_back({operand, PagePathFor(BaseName(operand), format_)});
      return true;
    }
    Folder& folder = folders_.back();
    while (folder.next < folder.entries.size()) {
      const Entry& entry = folder.entries[folder.next];
      if (entry.type == kDirectory) {
        // The files before a subfolder go first: its own come after them.
        if (out.size() > before) return true;
        ++folder.next;
        Enter(Join(folder.path, entry.name), Join(folder.relative, entry.name));
        break;  // folder may have moved
      }
      ++folder.next;
      std::string path = Join(folder.path, entry.name);
      if (entry.type == kFile || KeepFile(path)) {
        out.push_back({std::move(path), PagePathFor(Join(folder.relative, entry.name), format_)});
      }
    }
    if (!folders_.empty() && folders_.back().next == folders_.back().entries.size()) {
      folders_.pop_back();
      if (out.size() > before) return true;  // the rest of the parent is another run
    }
  }
}

std::vector<SourceFile> DiscoverSources(const std::vector<std::string>& operands,
                                        const std::function<void(const std::string&)>& onError,
                                        PageFormat format) {
  std::vector<SourceFile> sources;
  SourceWalk walk(operands, onError, format);
  while (walk.Next(sources)) {
  }
  return sources;
}

}  // namespace vtx::cli
