#include "cli/sources.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::cli {
namespace {

constexpr std::string_view kSourceExtensions[] = {".pas", ".dpr", ".dpk", ".inc", ".pp", ".lpr"};

// The kinds of entry a walk keeps.
constexpr unsigned char kDirectory = 0;
constexpr unsigned char kFile = 1;  // a regular file: no need to look again
constexpr unsigned char kAsk = 2;   // a link: a stat, once it is reached, says where it leads

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Joins with exactly one "/" between the parts.
std::string Join(std::string_view directory, std::string_view name) {
  std::string result;
  result.reserve(directory.size() + name.size() + 1);
  result = directory;
  if (!result.empty() && result.back() != '/') result += '/';
  result += name;
  return result;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps regular files (also through links) and links that lead nowhere,
// so that those are reported when opened; skips fifos, sockets and devices.
bool KeepFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return true;
  return S_ISREG(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return onError_(FailureText("read directory", path, errno));
  Folder folder{std::move(path), std::move(relative), {}, 0};
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) onError_(FailureText("read directory", folder.path, errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The listing tells the kind of nearly every entry; a stat is needed
    // only where it does not (some file systems) and for links.
    unsigned char kind;
    switch (entry->d_type) {
      case DT_DIR: kind = kDirectory; break;
      case DT_REG: kind = kFile; break;
      case DT_LNK: kind = kAsk; break;  // links to folders are not followed
      case DT_UNKNOWN: {
        struct stat st {};
        const std::string full = Join(folder.path, name);
        if (::lstat(full.c_str(), &st) != 0) {
          onError_(FailureText("examine", full, errno));
          continue;
        }
        if (S_ISDIR(st.st_mode)) {
          kind = kDirectory;
        } else if (S_ISREG(st.st_mode)) {
          kind = kFile;
        } else if (S_ISLNK(st.st_mode)) {
          kind = kAsk;
        } else {
          continue;
        }
        break;
      }
      default: continue;  // fifos, sockets and devices are never sources
    }
    if (kind == kDirectory || IsSourceName(name)) folder.entries.push_back({std::string(name), kind});
  }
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
      struct stat st {};
      if (operand != "-" && ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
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
