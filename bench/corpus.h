// The benchmark corpus: Pascal sources read whole into memory.
//
// A Corpus owns the bytes of every file it loaded, so the benchmarks measure
// the engine and not the disk. It is built once before the benchmarks run
// and only read afterwards; it is not meant to be changed from two threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vtx::bench {

// Where the corpus is looked for when neither --corpus nor the environment
// names one: the sources of Debian's fpc-source package.
inline constexpr const char* kDefaultCorpus = "/usr/share/fpcsrc";
inline constexpr const char* kCorpusVariable = "VELLTEXT_BENCH_CORPUS";

struct SourceFile {
  std::string name;  // file-name part, the page title
  std::string text;  // the whole file, line ends included
};

struct Corpus {
  std::vector<SourceFile> files;
  std::size_t bytes = 0;
};

// The corpus path: the value of a "--corpus=PATH" argument (removed from
// argv), else the environment variable, else kDefaultCorpus.
std::string CorpusPath(int& argc, char** argv);

// Loads path: a file, or a directory walked recursively for *.pas, *.pp,
// *.inc, *.dpr, *.dpk and *.lpr (any case), in a stable order. maxBytes > 0
// stops loading once that many bytes are in. Returns an empty corpus when the
// path does not exist; throws std::runtime_error when a file cannot be read.
Corpus LoadCorpus(const std::string& path, std::size_t maxBytes = 0);

// Splits text into lines the way the text-file reader does: at CR, CR LF or
// LF, ending at the first Ctrl-Z. The views point into text.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace vtx::bench
