// Speed of the conversion engine in memory, over real Pascal sources.
//
// The corpus is read whole before any benchmark runs (see corpus.h), so the
// figures are the engine's alone: the line highlighter and the html5 lexer
// fed line by line, and whole classic and html5 pages written to a reused
// string. Every benchmark reports the source bytes it went through per
// second, so the two formats compare directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/corpus.h"
#include "bench/floor.h"
#include "engine/classic_stream.h"
#include "engine/highlighter.h"
#include "engine/html5_page.h"
#include "engine/page.h"
#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "engine/tables.h"

namespace vtx::bench {
namespace {

// The loaded corpus with every file already cut into lines, so that the
// line benchmarks time the highlighter and not the line splitting.
struct PreparedCorpus {
  Corpus corpus;
  std::vector<std::vector<std::string_view>> lines;  // per file
};

PreparedCorpus& Prepared() {
  static PreparedCorpus prepared;
  return prepared;
}

// Hands out the lines of an in-memory file, cut beforehand (as the line
// benchmarks use them), so that the page figure is the page writer's and the
// highlighter's; cutting files into lines is the text-file layer's job.
class MemorySource final : public LineSource {
 public:
  explicit MemorySource(const std::vector<std::string_view>& lines) : lines_(lines) {}

  bool ReadLine(std::string_view& line) override {
    if (next_ == lines_.size()) return false;
    line = lines_[next_++];
    return true;
  }

 private:
  const std::vector<std::string_view>& lines_;
  std::size_t next_ = 0;
};

// Appends each page line and CR LF to one string that the caller reuses.
class StringSink final : public LineSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void WriteLine(std::string_view line) override {
    out_.append(line.data(), line.size());
    out_.append("\r\n", 2);
  }

 private:
  std::string& out_;
};

// Appends every part of an html5 page to one string that the caller reuses.
class StringParts final : public PartSink {
 public:
  explicit StringParts(std::string& out) : out_(out) {}
  void WritePart(std::string_view part) override { out_.append(part.data(), part.size()); }

 private:
  std::string& out_;
};

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(Prepared().corpus.bytes));
  state.counters["files"] = static_cast<double>(Prepared().corpus.files.size());
}

// The floor: every file whole through one table lookup a byte into one
// reused page, the least work a page of it needs; the other cases are
// read as ratios to this one.
void BM_Floor(benchmark::State& state) {
  // One buffer with room for the largest page, reused: nothing is cleared
  // or zero-filled between pages, the least a page costs.
  std::size_t largest = 0;
  for (const SourceFile& file : Prepared().corpus.files) largest = std::max(largest, file.text.size());
  const std::size_t frame = FloorHead().size() + FloorFoot().size();
  std::unique_ptr<char[]> page(new char[FloorBodyRoom(largest) + frame]);
  for (auto _ : state) {
    for (const SourceFile& file : Prepared().corpus.files) {
      char* to = page.get();
      std::memcpy(to, FloorHead().data(), FloorHead().size());
      to += FloorHead().size();
      to += FloorBody(file.text, to);
      std::memcpy(to, FloorFoot().data(), FloorFoot().size());
      benchmark::DoNotOptimize(page.get());
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// The highlighter alone: every line of every file appended to one reused
// buffer, the flags cleared at the start of each file as a conversion does.
void BM_AppendLine(benchmark::State& state) {
  const TagSet tags;
  Highlighter highlighter(tags);
  std::string out;
  for (auto _ : state) {
    for (const auto& file : Prepared().lines) {
      highlighter.Reset();
      for (std::string_view line : file) {
        out.clear();
        highlighter.AppendLine(line, out);
        benchmark::DoNotOptimize(out.data());
      }
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// The allocating form: one new string per line, as the facade returns it.
void BM_HighlightLine(benchmark::State& state) {
  const TagSet tags;
  Highlighter highlighter(tags);
  for (auto _ : state) {
    for (const auto& file : Prepared().lines) {
      highlighter.Reset();
      for (std::string_view line : file) {
        std::string html = highlighter.HighlightLine(line);
        benchmark::DoNotOptimize(html.data());
      }
    }
  }
  SetBytes(state);
}

// Whole pages: each file's lines read from memory, highlighted and
// framed by the page writer, written to a string reused from page to page.
void BM_WritePage(benchmark::State& state) {
  const TagSet tags;
  Highlighter highlighter(tags);
  std::string page;
  for (auto _ : state) {
    const PreparedCorpus& prepared = Prepared();
    for (std::size_t i = 0; i < prepared.corpus.files.size(); ++i) {
      const SourceFile& file = prepared.corpus.files[i];
      page.clear();
      MemorySource source(prepared.lines[i]);
      StringSink sink(page);
      bool stop = false;
      WritePage(highlighter, source, sink, file.name, stop);
      benchmark::DoNotOptimize(page.data());
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// Whole classic pages as velltext makes them from a file: the bytes of each
// file (from memory, in 1 MiB reads) through the block scanner into a string
// reused from page to page. The same job as BM_WritePage without the cutting
// into lines, which the block scanner does itself.
void BM_ClassicStream(benchmark::State& state) {
  const TagSet tags;
  Highlighter highlighter(tags);
  ClassicPageStream stream;
  class Bytes final : public ByteSource {
   public:
    explicit Bytes(std::string_view text) : rest_(text) {}
    std::size_t Read(char* buffer, std::size_t size) override {
      const std::size_t n = std::min(size, rest_.size());
      std::memcpy(buffer, rest_.data(), n);
      rest_.remove_prefix(n);
      return n;
    }

   private:
    std::string_view rest_;
  };
  // A window over one buffer that grows to the largest page and is reused,
  // as the floor's is: no clearing, no zero-fill.
  class Memory final : public PageWindow {
   public:
    void Start() {
      at = buffer_.get();
      end = at + size_;
    }
    void Drain(std::size_t room) override {
      const std::size_t used = static_cast<std::size_t>(at - buffer_.get());
      const std::size_t size = std::max(2 * size_, used + room);
      std::unique_ptr<char[]> bigger(new char[size]);
      std::memcpy(bigger.get(), buffer_.get(), used);
      buffer_ = std::move(bigger);
      size_ = size;
      at = buffer_.get() + used;
      end = buffer_.get() + size;
    }
    std::size_t capacity() const override { return std::size_t{1} << 30; }
    void WriteDirect(std::string_view text) override {
      Drain(text.size());
      std::memcpy(at, text.data(), text.size());
      at += text.size();
    }
    const char* data() const { return buffer_.get(); }

   private:
    std::size_t size_ = 1 << 16;
    std::unique_ptr<char[]> buffer_{new char[size_]};
  } window;
  for (auto _ : state) {
    for (const SourceFile& file : Prepared().corpus.files) {
      Bytes source(file.text);
      window.Start();
      stream.Write(highlighter, source, window, file.name);
      benchmark::DoNotOptimize(window.data());
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// The html5 lexer alone: every line cut into tokens in one reused vector,
// the lexer reset at the start of each file as a page does.
void BM_Html5Lex(benchmark::State& state) {
  PascalLexer lexer;
  std::vector<Token> tokens;
  for (auto _ : state) {
    for (const auto& file : Prepared().lines) {
      lexer.Reset();
      for (std::string_view line : file) {
        tokens.clear();
        lexer.Lex(line, tokens);
        benchmark::DoNotOptimize(tokens.data());
      }
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// What site mode adds per byte: the lexer and the declaration scanner,
// once without references (the first reading of a site) and once with them
// (the second), to set beside BM_Html5Lex.
void BM_OutlineScan(benchmark::State& state) {
  const bool withReferences = state.range(0) != 0;
  PascalLexer lexer;
  OutlineScanner scanner;
  std::vector<Token> tokens;
  std::vector<Reference> refs;
  for (auto _ : state) {
    for (const auto& file : Prepared().lines) {
      lexer.Reset();
      scanner.Reset();
      for (std::string_view line : file) {
        tokens.clear();
        refs.clear();
        lexer.Lex(line, tokens);
        scanner.Line(line, tokens, withReferences ? &refs : nullptr);
        benchmark::DoNotOptimize(refs.data());
      }
      benchmark::DoNotOptimize(scanner.outline().declarations.data());
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

// Whole html5 pages, as BM_WritePage makes classic ones: the same lines from
// memory, the default sheet embedded, written to a string reused from page
// to page. Decoding is left out: the corpus is UTF-8 and ASCII, which the
// decoder passes through, and it is measured file to file by bench/run.
void BM_Html5Page(benchmark::State& state) {
  PascalLexer lexer;
  const Html5Options options;
  std::string page;
  for (auto _ : state) {
    const PreparedCorpus& prepared = Prepared();
    for (std::size_t i = 0; i < prepared.corpus.files.size(); ++i) {
      const SourceFile& file = prepared.corpus.files[i];
      page.clear();
      MemorySource source(prepared.lines[i]);
      StringParts out(page);
      bool stop = false;
      WriteHtml5Page(lexer, source, out, file.name, file.name, stop, options);
      benchmark::DoNotOptimize(page.data());
    }
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

BENCHMARK(BM_Floor)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_AppendLine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_HighlightLine)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WritePage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ClassicStream)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Html5Lex)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Html5Page)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_OutlineScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// VELLTEXT_BENCH_MAX_MB caps the bytes loaded, for quick runs.
std::size_t MaxBytes() {
  const char* env = std::getenv("VELLTEXT_BENCH_MAX_MB");
  if (env == nullptr || *env == '\0') return 0;
  return static_cast<std::size_t>(std::strtoull(env, nullptr, 10)) << 20;
}

}  // namespace
}  // namespace vtx::bench

int main(int argc, char** argv) {
  const std::string path = vtx::bench::CorpusPath(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

  vtx::bench::PreparedCorpus& prepared = vtx::bench::Prepared();
  try {
    prepared.corpus = vtx::bench::LoadCorpus(path, vtx::bench::MaxBytes());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "engine_bench: %s\n", e.what());
    return 1;
  }
  if (prepared.corpus.bytes == 0) {
    std::fprintf(stderr,
                 "engine_bench: no Pascal sources at '%s'; skipping. Install Debian's fpc-source "
                 "(scripts/install-deps bench), or pass --corpus=PATH or set %s.\n",
                 path.c_str(), vtx::bench::kCorpusVariable);
    return 0;
  }
  for (const vtx::bench::SourceFile& file : prepared.corpus.files) {
    prepared.lines.push_back(vtx::bench::SplitLines(file.text));
  }
  std::fprintf(stderr, "engine_bench: corpus '%s': %zu files, %.1f MB\n", path.c_str(),
               prepared.corpus.files.size(), static_cast<double>(prepared.corpus.bytes) / 1e6);

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
