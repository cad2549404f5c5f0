#include "site/site_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>
#include <utility>
#include <cstdlib>
#include <vector>

#include "engine/os/files.h"
#include "engine/paths.h"
#include "engine/text_file.h"
#include "site/site_parallel.h"

namespace vtx::site {

namespace {

constexpr std::string_view kManifestHeader = "# velltext site manifest 1";
constexpr std::size_t kCompareChunk = 64 * 1024;
// Room left in a temporary file's name for ".", ".tmp-", the process id and
// the counter, within the 255 bytes a name may have.
constexpr std::size_t kMaxTempStem = 200;

std::error_code LastError() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) os::Close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up the descriptor without closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// True when the file at path is a regular file (not a link to one) that
// holds exactly bytes.
bool HoldsExactly(const std::string& path, std::string_view bytes) {
  const Fd fd(os::OpenRegularToRead(path));
  if (fd.get() < 0) return false;
  os::FileStatus info;
  if (os::StatusOf(fd.get(), info) != 0 || info.kind != os::FileKind::kRegular) return false;
  if (static_cast<std::uint64_t>(info.size) != bytes.size()) return false;
  std::vector<char> chunk(std::min(kCompareChunk, std::max<std::size_t>(bytes.size(), 1)));
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t want = std::min(chunk.size(), bytes.size() - at);
    const std::int64_t got = os::Read(fd.get(), chunk.data(), want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // shorter than it said, or unreadable: write it again
    if (std::memcmp(chunk.data(), bytes.data() + at, static_cast<std::size_t>(got)) != 0) return false;
    at += static_cast<std::size_t>(got);
  }
  // Grown since fstat: a byte more means it differs.
  char extra = 0;
  for (;;) {
    const std::int64_t got = os::Read(fd.get(), &extra, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 0;
  }
}

std::error_code WriteAll(int fd, std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::int64_t put = os::Write(fd, bytes.data() + at, bytes.size() - at);
    if (put < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (put == 0) return std::make_error_code(std::errc::io_error);
    at += static_cast<std::size_t>(put);
  }
  return {};
}

// The folder part of path ("" for a bare name) and the name.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = LastDirSeparator(path);
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// True when relative names a path strictly inside a folder: not absolute,
// no empty, "." or ".." parts (a "\\" separates them too where the system
// says so), no NUL, and where "\\" is a separator no ":" (a drive or a
// stream on Windows).
bool IsSafeRelative(std::string_view relative) {
  if (relative.empty() || IsAbsolutePath(relative) || relative.find('\0') != std::string_view::npos) return false;
  const bool windows = IsDirSeparator('\\');
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = start;
    while (slash < relative.size() && !IsDirSeparator(relative[slash])) ++slash;
    if (slash == relative.size()) slash = std::string_view::npos;
    const std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (windows && part.find(':') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string EscapeManifestLine(std::string_view path) {
  std::string line;
  line.reserve(path.size());
  for (const char c : path) {
    if (c == '\\') {
      line += "\\\\";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  return line;
}

// The path a manifest line names; false for an escape the writer never makes.
bool UnescapeManifestLine(std::string_view line, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      path += line[i];
      continue;
    }
    if (++i == line.size()) return false;
    switch (line[i]) {
      case '\\': path += '\\'; break;
      case 'n': path += '\n'; break;
      case 'r': path += '\r'; break;
      default: return false;
    }
  }
  return true;
}

}  // namespace

std::error_code WriteIfChanged(const std::string& path, std::string_view bytes, WriteResult& result) {
  result = WriteResult::kUnchanged;
  if (HoldsExactly(path, bytes)) return {};

  const auto [folder, name] = SplitPath(path);
  if (name.empty()) return std::make_error_code(std::errc::is_a_directory);

  static std::atomic<unsigned long> counter{0};
  const std::string stem = name.substr(0, std::min(name.size(), kMaxTempStem));
  static const std::string pid = std::to_string(os::ProcessId());
  const std::string prefix = folder + "." + stem + ".tmp-" + pid + "-";
  std::string temp;
  int raw = -1;
  bool madeFolder = false;
  // Another writer's leftover may hold a name: take the next number. The
  // folder is made only when it turns out to be missing, so that a site of
  // thousands of pages does not look at every folder of every path again.
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = prefix + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    raw = os::CreateNew(temp);
    if (raw >= 0 || errno == EEXIST) continue;
    if (errno != ENOENT || madeFolder || folder.empty()) return LastError();
    std::error_code ec;
    std::filesystem::create_directories(os::PathOf(folder), ec);
    if (ec) return ec;
    madeFolder = true;
  }
  if (raw < 0) return LastError();

  Fd fd(raw);
  std::error_code ec = WriteAll(fd.get(), bytes);
  if (!ec && os::Close(fd.release()) != 0) ec = LastError();
  if (!ec) {
    if (const int code = os::Rename(temp, path); code != 0) ec = {code, std::generic_category()};
  }
  if (ec) {
    os::RemoveFile(temp);
    return ec;
  }
  result = WriteResult::kWritten;
  return {};
}

std::set<std::string> ReadManifest(const std::string& top) {
  std::set<std::string> files;
  // Opened as every named input is: a pipe or device put in its place is no
  // manifest, and must not be waited on or read for ever.
  InputFile file;
  if (OpenInputFile(top + "/" + std::string(kManifestFile), file)) return files;
  const Fd fd(file.fd);
  std::string text;
  char buffer[64 * 1024];
  std::int64_t left = file.size;
  try {
    while (const std::size_t n = ReadUpToSize(fd.get(), buffer, sizeof buffer, left, std::string(kManifestFile))) {
      text.append(buffer, n);
    }
  } catch (const IoError&) {
    return {};  // an unreadable manifest is no manifest: nothing is removed
  }
  // Line by line, as getline splits them; the manifest is written in
  // order, so each path goes in at the end.
  std::string_view rest = text;
  auto nextLine = [&](std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != kManifestHeader) return files;  // not a manifest this program wrote
  std::string path;
  while (nextLine(line)) {
    if (UnescapeManifestLine(line, path) && IsSafeRelative(path)) files.emplace_hint(files.end(), path);
  }
  return files;
}

std::error_code WriteManifest(const std::string& top, const std::set<std::string>& files) {
  std::string text(kManifestHeader);
  text += '\n';
  for (const std::string& file : files) {
    text += EscapeManifestLine(file);
    text += '\n';
  }
  WriteResult result = WriteResult::kUnchanged;
  return WriteIfChanged(top + "/" + std::string(kManifestFile), text, result);
}

namespace {

// RemoveLeftovers of folder, whose entries are entries.
void RemoveLeftoversIn(const std::string& folder, const std::vector<os::DirectoryEntry>& entries) {
  const long self = os::ProcessId();
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  for (const os::DirectoryEntry& entry : entries) {
    const std::string_view name = entry.name;
    if (name.size() < 8 || name[0] != '.' || entry.kind == os::FileKind::kDirectory) continue;
    // ".NAME.tmp-PID-N": N after the last "-", PID before it, ".tmp-" before that.
    const std::size_t dash = name.rfind('-');
    const std::size_t mark = name.rfind(".tmp-", dash == std::string_view::npos ? 0 : dash);
    if (dash == std::string_view::npos || mark == std::string_view::npos || mark == 0 || mark + 5 > dash) continue;
    const std::string_view pidText = name.substr(mark + 5, dash - mark - 5);
    if (!digits(name.substr(dash + 1)) || !digits(pidText) || pidText.size() > 9) continue;
    const long pid = std::strtol(std::string(pidText).c_str(), nullptr, 10);
    if (pid == self || !os::ProcessIsGone(pid)) continue;
    os::RemoveFile(folder + "/" + entry.name);
  }
}

}  // namespace

void RemoveLeftovers(const std::string& folder) {
  std::vector<os::DirectoryEntry> entries;
  os::ListDirectory(folder, entries);
  RemoveLeftoversIn(folder, entries);
}

bool SweepSite(const std::string& top, const std::set<std::string>& files, const std::vector<std::string>& more,
               std::size_t threads) {
  // Each folder once, with the names of files in it: one listing of it
  // finds both what is missing and what was left.
  std::unordered_map<std::string_view, std::vector<std::string_view>> byFolder;  // relative; "" for top
  byFolder[""];
  for (const std::string& file : files) {
    const std::size_t slash = file.rfind('/');
    const std::string_view path = file;
    if (slash == std::string::npos) {
      byFolder[""].push_back(path);
    } else {
      byFolder[path.substr(0, slash)].push_back(path.substr(slash + 1));
    }
  }
  std::vector<std::pair<std::string, const std::vector<std::string_view>*>> all;
  all.reserve(byFolder.size() + more.size());
  for (const auto& [folder, names] : byFolder) {
    all.emplace_back(folder.empty() ? top : JoinDirectory(top, folder), &names);
  }
  const std::vector<std::string_view> none;
  for (const std::string& folder : more) {
    if (std::none_of(all.begin(), all.end(), [&](const auto& known) { return known.first == folder; })) {
      all.emplace_back(folder, &none);
    }
  }
  std::atomic<bool> missing{false};
  RunParallel(all.size(), threads, [&](std::size_t f) {
    const std::string& folder = all[f].first;
    std::vector<os::DirectoryEntry> entries;
    const bool listed = os::ListDirectory(folder, entries) == 0;
    RemoveLeftoversIn(folder, entries);
    const std::vector<std::string_view>& names = *all[f].second;
    if (names.empty() || missing.load(std::memory_order_relaxed)) return;
    if (!listed) {
      missing = true;
      return;
    }
    std::unordered_map<std::string_view, os::FileKind> kinds;
    kinds.reserve(entries.size());
    for (const os::DirectoryEntry& entry : entries) kinds.emplace(entry.name, entry.kind);
    for (const std::string_view name : names) {
      const auto found = kinds.find(name);
      if (found == kinds.end()) {
        missing = true;
        return;
      }
      if (found->second == os::FileKind::kRegular) continue;
      // A file system that does not say the kind in its listings is asked.
      os::FileStatus status;
      if (found->second != os::FileKind::kUnknown ||
          os::StatusOf(JoinDirectory(folder, name), false, status) != 0 || status.kind != os::FileKind::kRegular) {
        missing = true;
        return;
      }
    }
  });
  return !missing;
}

void RemoveStale(const std::string& top, const std::set<std::string>& before, const std::set<std::string>& after,
                 const std::function<void(const std::string&)>& onError) {
  std::vector<std::string> stale;
  for (const std::string& file : before) {
    if (!after.contains(file) && IsSafeRelative(file)) stale.push_back(file);
  }
  if (stale.empty()) return;
  const auto report = [&](const std::string& relative, std::string_view reason) {
    if (onError) onError("cannot remove '" + top + "/" + relative + "': " + std::string(reason));
  };
  std::set<std::string> folders;
  for (const std::string& file : stale) {
    for (std::size_t slash = file.rfind('/'); slash != std::string::npos && slash > 0;
         slash = file.rfind('/', slash - 1)) {
      folders.insert(file.substr(0, slash));
    }
    const int code = os::RemoveBelow(top, file, false);
    if (code == ELOOP) {
      report(file, "a folder on its path is a symbolic link");
    } else if (code != 0) {
      report(file, std::error_code(code, std::generic_category()).message());
    }
  }

  // Deepest first, so that a folder emptied by removing its last subfolder
  // goes too. A folder still holding something stays: rmdir refuses it.
  std::vector<std::string> order(folders.begin(), folders.end());
  std::sort(order.begin(), order.end(), [](const std::string& a, const std::string& b) {
    const auto depth = [](const std::string& s) { return std::count(s.begin(), s.end(), '/'); };
    return depth(a) != depth(b) ? depth(a) > depth(b) : a > b;
  });
  for (const std::string& folder : order) (void)os::RemoveBelow(top, folder, true);
}

}  // namespace vtx::site
