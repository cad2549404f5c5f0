// Corpus loading for the benchmarks. Files are read with plain streams: the
// loading is not measured, only what the benchmarks do with the bytes.
#include "bench/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vtx::bench {
namespace {

namespace fs = std::filesystem;

bool IsPascalSource(const fs::path& path) {
  std::string ext = path.extension().string();
  // Lowers ASCII letters only, whatever the locale: 'P' (80) becomes 'p' (112), so "Unit1.PAS"
  // counts as a source.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == ".pas" || ext == ".pp" || ext == ".inc" || ext == ".dpr" || ext == ".dpk" ||
         ext == ".lpr";
}

SourceFile ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open '" + path.string() + "'");
  std::ostringstream text;
  text << in.rdbuf();
  // Inserting an empty file sets the fail bit on text, not on in. Testing in alone lets an empty
  // file through as an empty text.
  if (in.bad()) throw std::runtime_error("cannot read '" + path.string() + "'");
  return SourceFile{path.filename().string(), std::move(text).str()};
}

// The index of the first CR or LF at or after start, or text.size().
std::size_t LineEnd(std::string_view text, std::size_t start) {
  // Two vectorised searches beat a byte loop that tests for both ends.
  const char* begin = text.data() + start;
  const std::size_t rest = text.size() - start;
  const void* lf = std::memchr(begin, '\n', rest);
  const std::size_t lfAt = lf ? static_cast<const char*>(lf) - begin : rest;
  // Only the bytes before the LF are searched, so the nearer end wins. In "ab\r\ncd" the LF is at
  // 3 and the CR at 2, giving 2. With neither, the sum below is text.size().
  const void* cr = std::memchr(begin, '\r', lfAt);
  const std::size_t at = cr ? static_cast<const char*>(cr) - begin : lfAt;
  return start + at;
}

}  // namespace

std::string CorpusPath(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--corpus=";
  std::string path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with(kFlag)) {
      // The last flag wins, and an empty value falls through to the environment variable.
      path = arg.substr(kFlag.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // Keeps the list null-terminated after the shift: {prog, --corpus=x, --b} becomes {prog, --b,
  // null} with argc 2.
  argv[argc] = nullptr;
  if (!path.empty()) return path;
  if (const char* env = std::getenv(kCorpusVariable); env != nullptr && *env != '\0') return env;
  return kDefaultCorpus;
}

Corpus LoadCorpus(const std::string& path, std::size_t maxBytes) {
  Corpus corpus;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return corpus;

  std::vector<fs::path> paths;
  if (fs::is_directory(status)) {
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && IsPascalSource(it->path())) paths.push_back(it->path());
    }
    // Directory order is unspecified. Sorting also makes a byte limit pick the same files on each
    // run over an unchanged tree.
    std::sort(paths.begin(), paths.end());
  } else {
    // A file named directly is loaded whatever its extension.
    paths.emplace_back(path);
  }

  for (const fs::path& file : paths) {
    // Tested before a file is read, so the file that crosses the limit is kept whole: with a limit
    // of 10 and files of 6 bytes, two are loaded, 12 bytes in all.
    if (maxBytes > 0 && corpus.bytes >= maxBytes) break;
    SourceFile source = ReadWhole(file);
    corpus.bytes += source.text.size();
    corpus.files.push_back(std::move(source));
  }
  return corpus;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  if (const std::size_t eof = text.find('\x1a'); eof != std::string_view::npos) {
    text = text.substr(0, eof);
  }
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A line end at the very end adds no empty line: "a\n" gives one line, "a\n\nb" gives three, and
  // an empty text gives none.
  while (start < text.size()) {
    const std::size_t end = LineEnd(text, start);
    if (end == text.size()) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    // Takes the LF of a CR LF pair along with its CR, which would otherwise produce an extra empty
    // line.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace vtx::bench
