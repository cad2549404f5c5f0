#include "cli/sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/paths.h"
#include "engine/text_file.h"

namespace vtx::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSourceExtensions[] = {".pas", ".dpr", ".dpk", ".inc", ".pp", ".lpr"};

std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Joins with exactly one "/" between the parts.
std::string Join(std::string_view directory, std::string_view name) {
  std::string result(directory);
  if (!result.empty() && result.back() != '/') result += '/';
  result += name;
  return result;
}

class Walker {
 public:
  Walker(std::vector<SourceFile>& out, const std::function<void(const std::string&)>& onError,
         PageFormat format)
      : out_(out), onError_(onError), format_(format) {}

  // Lists directory (shown to the user as path) and descends into its
  // subdirectories; relative is the layout below the operand.
  void Walk(const std::string& path, const std::string& relative) {
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    if (ec) return onError_(FailureText("read directory", path, ec.value()));

    struct Entry {
      std::string name;
      bool isDirectory;
      bool isRegular;  // known from the directory entry: no need to look again
    };
    std::vector<Entry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      std::error_code statusError;
      const fs::file_status linkStatus = it->symlink_status(statusError);
      if (statusError) {
        onError_(FailureText("examine", Join(path, name), statusError.value()));
        continue;
      }
      const bool isDirectory = fs::is_directory(linkStatus);  // links are not followed
      if (isDirectory || IsSourceName(name)) {
        entries.push_back({std::move(name), isDirectory, fs::is_regular_file(linkStatus)});
      }
    }
    if (ec) onError_(FailureText("read directory", path, ec.value()));

    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
      const std::string childPath = Join(path, entry.name);
      const std::string childRelative = Join(relative, entry.name);
      if (entry.isDirectory) {
        Walk(childPath, childRelative);
      } else if (entry.isRegular || KeepFile(childPath)) {
        out_.push_back({childPath, PagePathFor(childRelative, format_)});
      }
    }
  }

 private:
  // Keeps regular files (also through links) and links that lead nowhere,
  // so that those are reported when opened; skips fifos, sockets and devices.
  static bool KeepFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return true;
    return S_ISREG(st.st_mode);
  }

  std::vector<SourceFile>& out_;
  const std::function<void(const std::string&)>& onError_;
  PageFormat format_;
};

}  // namespace

bool IsSourceName(std::string_view name) {
  const std::string lower = AsciiLower(name);
  return std::any_of(std::begin(kSourceExtensions), std::end(kSourceExtensions),
                     [&](std::string_view ext) {
                       return lower.size() > ext.size() && lower.ends_with(ext);
                     });
}

std::string PagePathFor(std::string_view relativeSource, PageFormat format) {
  if (format == PageFormat::kHtml5) return std::string(relativeSource) + ".html";
  const std::string_view name = BaseName(relativeSource);
  std::string page(relativeSource.substr(0, relativeSource.size() - name.size()));
  page += ChangeExtension(name, ".htm");
  return page;
}

std::vector<SourceFile> DiscoverSources(const std::vector<std::string>& operands,
                                        const std::function<void(const std::string&)>& onError,
                                        PageFormat format) {
  std::vector<SourceFile> sources;
  Walker walker(sources, onError, format);
  for (const std::string& operand : operands) {
    struct stat st {};
    if (operand != "-" && ::stat(operand.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      walker.Walk(operand, "");
    } else {
      // Opening reports a missing or unreadable file, in its turn.
      sources.push_back({operand, PagePathFor(BaseName(operand), format)});
    }
  }
  return sources;
}

}  // namespace vtx::cli
