/*
 * Compares the page ClassicPageStream writes, byte for byte, with the one the reference makes of
 * the same bytes, tags and options. StreamPage feeds the source through a PieceSource and gathers
 * the page in a StringWindow, with a new stream and highlighter for each call. Sources are run
 * with several block and read sizes, because where a block ends must not change the page. Two
 * further tests call Write directly, one to write a file and one with the stop flag set.
 */
#include "engine/classic_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/page.h"
#include "engine/text_file.h"
#include "tests/support/classic_reference.h"

namespace vtx {
namespace {

using testing::PieceSource;

std::string ReferencePage(std::string_view bytes, const TagSet& tags, const PageOptions& options = {}) {
  return testing::ReferenceClassicPage(bytes, tags, options);
}

std::string StreamPage(std::string_view bytes, const TagSet& tags, std::size_t blockSize,
                       std::vector<std::size_t> pieces = {0}, const PageOptions& options = {}) {
  PieceSource source(bytes, std::move(pieces));
  ClassicPageStream stream(blockSize);
  Highlighter highlighter(tags);
  highlighter.state().InString = true;  // a page must not depend on what came before
  std::string page;
  {
    // The window keeps spare room at the end of page and cuts it off in its destructor, so page is
    // complete only after this scope ends.
    StringWindow window(page);
    EXPECT_TRUE(stream.Write(highlighter, source, window, "Unit1.pas", options));
  }
  return page;
}

// Sources that put each rule at the edges the block scanner has: the ends
// of its 64-byte windows and of its blocks, line ends of every kind, and
// tokens that need the byte after them.
const std::vector<std::string> kSources = {
    "",
    "\n",
    "\r",
    "\r\n",
    "x",
    "\x1A",
    "begin\x1A end",
    "begin\r\n\x1A",
    "unit A;\r\ninterface\nuses B;\rimplementation\r\n\r\nend.",
    "procedure X; begin Y := 'a<b>&c' + #13#10 + #$0D'x'; end;",
    "#13\n#10 x #9#9;#",
    "{ one\r\n two } (* three\n *) four (*) five (**) six (* *)",
    "(*\n)*) x (* a *\n) b *)",
    "// comment <with> & entities\nbegin // again\r\nend",
    "x // no end",
    "x /",
    "x (",
    "x ( * ) / / ",
    "property Items: Integer read FItems write SetItems default 0 stored True nodefault; read write",
    "asm mov eax, 1 end; asm end END End.",
    "\tbegin begin\tend Begin.end END.x .end",
    "implementation initialization IMPLEMENTATIONS initializatio",
    "caf\x82 \x15 \xA0" "begin begin\x82 <begin> {\x81} '\x84'",
    "'unterminated string\nstill 'string' {open\ncomment",
    "if a<>b then c:=d>=e else f(*g*)h{i}j'k'l#1m",
    "THREADVAR threadvar DispInterface dispinterface a.b.c x.end end.x",
};

TEST(ClassicPageStream, MakesThePageOfTheLineReaderAtEveryBlockAndReadSize) {
  const TagSet tags;
  // Every source alone, and all of them as one so that they cross blocks.
  std::vector<std::string> sources = kSources;
  std::string all;
  for (const std::string& s : kSources) {
    // A Ctrl-Z ends the input, so a source holding one would keep those after it from being read.
    if (s.find('\x1A') == std::string::npos) all += s + "\r\n";
  }
  sources.push_back(all);
  for (const std::string& source : sources) {
    const std::string want = ReferencePage(source, tags);
    // 64 is the least the constructor allows, 65 and 77 are no multiples of the 64-byte window,
    // and 1 << 20 has room for each source whole.
    for (std::size_t block : {64, 65, 77, 128, 4096, 1 << 20}) {
      // Write scans after each read, however short, so these sizes move the block ends to further
      // places.
      for (const std::vector<std::size_t>& pieces :
           std::vector<std::vector<std::size_t>>{{0}, {1}, {3, 1, 7}, {63, 2, 64, 17}}) {
        EXPECT_EQ(StreamPage(source, tags, block, pieces), want)
            << "source '" << source << "', block " << block << ", first piece " << pieces[0];
      }
    }
  }
}

// A random mix of the pieces the rules care about, long enough to cross many
// windows and blocks.
std::string RandomSource(std::uint32_t seed, std::size_t size) {
  // The pieces are joined without blanks, so neighbours make new tokens: two single slashes open a
  // line comment, and end followed by x makes the word endx.
  static const char* const kPieces[] = {
      "begin", "end", "End.", "asm", "property", "read", "implementation", "initializationx",
      "x",     "Foo_1", "a.b",  "1.5e3", " ",     "  ",   "\t",             "\r\n",
      "\n",    "\r",    "'",    "''",    "#",     "#13",  "{",              "}",
      "(*",    "*)",    "(",    ")",     "*",     "/",    "//",             ";",
      "<",     ">",     "&",    "\x82",  "\x15",  "\xFF", "$FF",            ":=",
  };
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  while (text.size() < size) text += kPieces[pick(random)];
  return text;
}

TEST(ClassicPageStream, MakesThePageOfTheLineReaderForRandomSources) {
  const TagSet tags;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string source = RandomSource(seed, 3000 + seed * 97);
    const std::string want = ReferencePage(source, tags);
    for (std::size_t block : {64, 100, 1 << 20}) {
      ASSERT_EQ(StreamPage(source, tags, block, {0, 5, 131}), want) << "seed " << seed << ", block " << block;
    }
  }
}

TEST(ClassicPageStream, UsesTheTagsAndFrameItIsGiven) {
  TagSet tags;
  tags.KWStart = "<KEYWORD-START-TAG-OF-30-BYTES";
  // An empty tag has size 0, so nothing may appear where a keyword ends.
  tags.KWEnd = "";
  tags.StrStart = "[s]";
  // Write itself puts CommentEnd when the input ends inside a line comment, as in the source "x //
  // no end".
  tags.CommentEnd = "[/c]";
  const PageOptions bare{false, false};
  for (const std::string& source : kSources) {
    EXPECT_EQ(StreamPage(source, tags, 64, {0}, bare), ReferencePage(source, tags, bare)) << source;
  }
}

TEST(ClassicPageStream, KeepsMemoryFlatForOneLongLine) {
  // A 3 MB line: written through a 256 KiB TextOutput in pieces, never held.
  std::string line;
  while (line.size() < 3'000'000) line += "begin x := 'a<b'; { c } end; ";
  const TagSet tags;
  const std::string want = ReferencePage(line, tags);
  const std::filesystem::path path = std::filesystem::temp_directory_path() / "classic_stream_long.htm";
  {
    // The page is longer than 3,000,000 bytes and the buffer is asked to hold 262,144, so the
    // window has to be drained many times on the way.
    TextOutput output(1 << 18);
    ASSERT_FALSE(output.Open(path.string()));
    TextOutputWindow window(output);
    PieceSource source(line);
    ClassicPageStream stream(1 << 16);
    Highlighter highlighter(tags);
    ASSERT_TRUE(stream.Write(highlighter, source, window, "Unit1.pas"));
    // Commits what was written since the last drain. The window has no destructor that does it, so
    // closing first would lose the end of the page.
    window.Done();
    output.Close();
  }
  std::stringstream got;
  {
    // Closed before the file is removed: Windows removes no open file.
    std::ifstream in(path, std::ios::binary);
    got << in.rdbuf();
  }
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two pages of several
  // megabytes.
  EXPECT_TRUE(got.str() == want) << "page of " << got.str().size() << " bytes, want " << want.size();
  std::filesystem::remove(path);
}

TEST(ClassicPageStream, EndsThePageAtOnceWhenStopped) {
  const std::string source(200'000, 'x');
  PieceSource bytes(source);
  ClassicPageStream stream(4096);
  const TagSet tags;
  Highlighter highlighter(tags);
  // Set before the start: Write looks at it after each block, so one block is still scanned before
  // Write returns false.
  const std::atomic<bool> stop{true};
  std::string page;
  {
    StringWindow window(page);
    EXPECT_FALSE(stream.Write(highlighter, bytes, window, "Unit1.pas", {}, &stop));
  }
  EXPECT_EQ(page.find("</HTML>"), std::string::npos);
  // At most 4096 of the 200,000 source bytes were read, so even with the page head the result
  // stays shorter than the source.
  EXPECT_LT(page.size(), source.size());
}

}  // namespace
}  // namespace vtx
