// The block scanner of the classic page. In code it classifies 64 bytes at
// a time into bit masks and jumps from one byte that matters to the next (a
// word that may be reserved, a byte that opens a string or comment, ends a
// line or has an entity); everything between goes out as one copy. Inside
// comments and strings it searches for the closing byte 16 bytes at a time.
//
// A block ends where the source's read ended. What cannot be decided
// without the next bytes (a short word that may go on, "/" or "(" as the
// last byte) is moved to the front of the buffer and read again with them;
// everything else carries over in the highlighter's flags and a few of the
// scanner's own.
#include "engine/classic_stream.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "engine/byte_masks.h"
#include "engine/word_hash.h"

namespace vtx {

// ---- windows ---------------------------------------------------------------

TextOutputWindow::TextOutputWindow(TextOutput& output) : output_(output) { Open(); }

void TextOutputWindow::Open() {
  std::size_t size = 0;
  start_ = output_.Unused(size);
  at = start_;
  end = start_ + size;
}

void TextOutputWindow::Done() {
  output_.Commit(static_cast<std::size_t>(at - start_));
  Open();
}

void TextOutputWindow::Drain(std::size_t room) {
  Done();
  if (static_cast<std::size_t>(end - at) >= room) return;
  output_.Flush();
  Open();
}

void TextOutputWindow::WriteDirect(std::string_view text) {
  Done();
  output_.WriteThrough(text);
  Open();
}

StringWindow::StringWindow(std::string& out) : out_(out) {
  const std::size_t used = out_.size();
  out_.resize(used + 4096);
  at = out_.data() + used;
  end = out_.data() + out_.size();
}

StringWindow::~StringWindow() { out_.resize(static_cast<std::size_t>(at - out_.data())); }

void StringWindow::Drain(std::size_t room) {
  const std::size_t used = static_cast<std::size_t>(at - out_.data());
  const std::size_t want = used + room;
  out_.resize(want > 2 * out_.size() ? want : 2 * out_.size());
  at = out_.data() + used;
  end = out_.data() + out_.size();
}

void StringWindow::WriteDirect(std::string_view text) {
  Drain(text.size());
  std::memcpy(at, text.data(), text.size());
  at += text.size();
}

namespace {

// Readable bytes after a block's data (the 64-byte classification and the
// 32-byte copies read past its end) and before it (the byte that precedes
// the data, which a closing ")" looks at).
constexpr std::size_t kAfter = 128;
constexpr std::size_t kBefore = 64;

// The text of a tag or an entity, with room to be copied in one fixed move.
struct Padded {
  char text[kMaxTagLength + 2] = {};
  std::uint8_t size = 0;
};
static_assert(sizeof(Padded::text) >= 32);

constexpr Padded MakePadded(std::string_view text) {
  Padded p;
  for (std::size_t i = 0; i < text.size(); ++i) p.text[i] = text[i];
  p.size = static_cast<std::uint8_t>(text.size());
  return p;
}

struct EntityText {
  char text[8] = {};
  std::uint8_t size = 0;
};

constexpr std::array<EntityText, 256> MakeEntityTexts() {
  std::array<EntityText, 256> table{};
  // The first row that names a byte counts: fill from the last row up.
  for (auto row = CharEntities.rbegin(); row != CharEntities.rend(); ++row) {
    EntityText& e = table[row->byte];
    for (std::size_t i = 0; i < row->text.size(); ++i) e.text[i] = row->text[i];
    e.size = static_cast<std::uint8_t>(row->text.size());
  }
  return table;
}
constexpr std::array<EntityText, 256> kEntities = MakeEntityTexts();

struct Tags {
  Padded asmStart, asmEnd, commentStart, commentEnd, kwStart, kwEnd, strStart, strEnd;
  explicit Tags(const TagSet& t)
      : asmStart(MakePadded(t.AsmStart)),
        asmEnd(MakePadded(t.AsmEnd)),
        commentStart(MakePadded(t.CommentStart)),
        commentEnd(MakePadded(t.CommentEnd)),
        kwStart(MakePadded(t.KWStart)),
        kwEnd(MakePadded(t.KWEnd)),
        strStart(MakePadded(t.StrStart)),
        strEnd(MakePadded(t.StrEnd)) {}
};

constexpr int kAsm = ReservedWordIndex("ASM");
constexpr int kEnd = ReservedWordIndex("END");
constexpr int kProperty = ReservedWordIndex("PROPERTY");

// What a block leaves for the next beyond the highlighter's flags.
struct Carry {
  bool lineComment = false;  // inside a "//" comment
  bool skipLf = false;       // the last block ended in CR: an LF first belongs to it
  bool inWord = false;       // the last block ended inside a word (in code)
  bool lineOpen = false;     // the line being read has bytes already
  bool ended = false;        // a Ctrl-Z ended the input
};

// What the scanner reads and changes; it keeps its own copies while it runs.
struct ScanContext {
  HighlightState& state;
  const Tags& tags;
  Carry& carry;
  PageWindow& window;
};

// The window's free space as the scanner holds it.
struct Span {
  char* at;
  char* end;
};

// Makes room bytes free behind at; returns the window's new free space.
[[gnu::noinline]] Span GrowWindow(PageWindow& window, char* at, std::size_t room) {
  window.at = at;
  window.Drain(room);
  return {window.at, window.end};
}

// Writes a piece longer than the fixed-size moves.
[[gnu::noinline]] Span PutLong(PageWindow& window, char* at, char* end, const char* text, std::size_t size) {
  if (static_cast<std::size_t>(end - at) < size) {
    window.at = at;
    if (size + 64 > window.capacity()) {
      window.WriteDirect(std::string_view(text, size));
      return {window.at, window.end};
    }
    window.Drain(size);
    at = window.at;
    end = window.end;
  }
  std::memcpy(at, text, size);
  return {at + size, end};
}

// The scanner once for every processor, and once more for those with AVX2;
// the choice is made once, when the program starts.
namespace base {
#if defined(__SSE2__)
inline masks::CodeMasks Classify(const char* p) { return masks::ClassifySse2(p); }
#else
inline masks::CodeMasks Classify(const char* p) { return masks::ClassifyPlain(p); }
#endif
#include "engine/classic_scanner.inc"
}  // namespace base

using ScanFunction = const char* (*)(ScanContext&, const char*, const char*, bool);

const char* ScanBase(ScanContext& x, const char* p, const char* end, bool final) {
  return base::Scan(x, p, end, final);
}

#if defined(__x86_64__) || defined(__i386__)
VTX_AVX2_BEGIN
namespace avx2 {
inline masks::CodeMasks Classify(const char* p) { return masks::ClassifyAvx2(p); }
#include "engine/classic_scanner.inc"
}  // namespace avx2

const char* ScanAvx2(ScanContext& x, const char* p, const char* end, bool final) {
  return avx2::Scan(x, p, end, final);
}
VTX_AVX2_END

ScanFunction ChooseScan() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? ScanAvx2 : ScanBase;
}
#else
ScanFunction ChooseScan() { return ScanBase; }
#endif

const ScanFunction kScan = ChooseScan();

// The frame's lines, each with CR LF, into the window.
class WindowLines final : public LineSink {
 public:
  explicit WindowLines(PageWindow& window) : out_(window) {}
  void WriteLine(std::string_view line) override {
    if (static_cast<std::size_t>(out_.end - out_.at) < line.size() + 2) {
      if (line.size() + 2 > out_.capacity()) {
        out_.WriteDirect(line);
        line = {};
      } else {
        out_.Drain(line.size() + 2);
      }
    }
    std::memcpy(out_.at, line.data(), line.size());
    out_.at += line.size();
    *out_.at++ = '\r';
    *out_.at++ = '\n';
  }

 private:
  PageWindow& out_;
};

}  // namespace

ClassicPageStream::ClassicPageStream(std::size_t blockSize)
    : blockSize_(blockSize < 64 ? 64 : blockSize), buffer_(new char[kBefore + blockSize_ + kAfter]) {}

bool ClassicPageStream::Write(Highlighter& highlighter, ByteSource& source, PageWindow& out,
                              std::string_view title, const PageOptions& options,
                              const std::atomic<bool>* stop) {
  if (out.capacity() < kMinimumWindow) throw std::length_error("page window too small");
  highlighter.Reset();
  WindowLines frame(out);
  WritePageHead(frame, title, options);

  const Tags tags(highlighter.tags());
  Carry carry;
  ScanContext context{highlighter.state(), tags, carry, out};
  char* const data = buffer_.get() + kBefore;
  // Nothing precedes the first byte: no "*" before it.
  std::memset(buffer_.get(), '\n', kBefore);
  std::size_t kept = 0;  // bytes at data carried from the last block
  for (;;) {
    const std::size_t got = source.Read(data + kept, blockSize_ - kept);
    const bool final = got == 0;
    const std::size_t size = kept + got;
    // The classification reads whole windows: what lies past the data is
    // masked off, but it must be initialised memory.
    std::memset(data + size, 0, kAfter);
    const char* const stopped = kScan(context, data, data + size, final);
    if (carry.ended || final) break;
    kept = static_cast<std::size_t>(data + size - stopped);
    const char before = stopped[-1];
    std::memmove(data, stopped, kept);
    data[-1] = before;
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) return false;
  }
  if (carry.lineOpen) {
    // The last line had no line end.
    std::string last = carry.lineComment ? std::string(highlighter.tags().CommentEnd) : std::string();
    frame.WriteLine(last);
  }
  WritePageFoot(frame, options);
  return true;
}

}  // namespace vtx
