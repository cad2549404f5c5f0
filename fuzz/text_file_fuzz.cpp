// libFuzzer target: the text-file layer against a plain reading of its
// rules. The first bytes choose the buffer size and how the bytes arrive
// (in pieces of every size, as from a pipe); the rest is the file. Checks:
// TextInput cuts the same lines as the plain rule (CR, LF or CR LF end a
// line, a Ctrl-Z ends the input), ReadBytes goes on exactly after a line,
// and TextOutput writes every line with CR LF whatever its buffer size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text_file.h"
#include "tests/support/classic_reference.h"

namespace {

// The lines by the rules, read plainly, and where the bytes after line k
// begin (after its line end).
struct Plain {
  std::vector<std::string> lines;
  std::vector<std::size_t> after;
};

Plain PlainLines(std::string_view bytes) {
  Plain plain;
  std::size_t at = 0;
  std::string line;
  while (at < bytes.size()) {
    const char c = bytes[at];
    if (c == '\x1A') break;
    if (c == '\r' || c == '\n') {
      ++at;
      if (c == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
      plain.lines.push_back(line);
      plain.after.push_back(at);
      line.clear();
      continue;
    }
    line += c;
    ++at;
  }
  if (!line.empty()) {
    plain.lines.push_back(line);
    plain.after.push_back(at);
  }
  return plain;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t bufferSize = 1 + data[0] % 97;
  const std::size_t piece = data[1] % 40;
  const std::size_t linesFirst = data[2] % 8;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 3, size - 3);
  // Pieces of varied sizes, so that buffer ends fall everywhere.
  const std::vector<std::size_t> pieces = {piece, 1 + piece * 7 % 23, 1 + piece % 13};
  const Plain plain = PlainLines(bytes);

  // Every line, through both forms of ReadLine in turn.
  {
    vtx::testing::PieceSource source(bytes, pieces);
    vtx::TextInput input(bufferSize);
    input.AttachSource(source, "fuzz");
    std::vector<std::string> lines;
    std::string copy;
    std::string_view view;
    for (bool byView = false;; byView = !byView) {
      if (byView ? !input.ReadLine(view) : !input.ReadLine(copy)) break;
      lines.emplace_back(byView ? std::string(view) : copy);
    }
    if (lines != plain.lines) std::abort();
  }

  // A few lines, then the rest as bytes: exactly what follows that line.
  {
    vtx::testing::PieceSource source(bytes, pieces);
    vtx::TextInput input(bufferSize);
    input.AttachSource(source, "fuzz");
    std::string line;
    std::size_t read = 0;
    while (read < linesFirst && input.ReadLine(line)) ++read;
    std::string rest;
    char chunk[13];
    for (std::size_t n; (n = input.ReadBytes(chunk, sizeof chunk)) != 0;) rest.append(chunk, n);
    std::string_view want;
    if (read < linesFirst) {
      want = {};  // the lines ran out: the input has ended
    } else if (read == 0) {
      want = bytes;
    } else {
      const std::size_t end = plain.after[read - 1];
      // A line that a Ctrl-Z ended (no line end before it) ends the input.
      const bool endedByCtrlZ = end < bytes.size() && bytes[end] == '\x1A' && bytes[end - 1] != '\n' &&
                                bytes[end - 1] != '\r';
      if (!endedByCtrlZ) want = bytes.substr(end);
    }
    if (rest != want) std::abort();
  }

  // The lines written back: each with CR LF, nothing lost at any buffer size.
  {
    const int fd = ::memfd_create("text_file_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    {
      vtx::TextOutput output(bufferSize);
      output.AttachDescriptor(fd, "fuzz");
      for (const std::string& line : plain.lines) output.WriteLine(line);
      output.Close();
    }
    std::string want;
    for (const std::string& line : plain.lines) want += line + "\r\n";
    std::string got(want.size() + 1, '\0');
    const ssize_t n = ::pread(fd, got.data(), got.size(), 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(want.size()) || got.compare(0, want.size(), want) != 0) std::abort();
  }
  return 0;
}
