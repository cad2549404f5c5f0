// One worker's conversion of a source into a page file or a stream.
//
// A FileConverter owns a highlighter over its own tag set and the two large
// file buffers, and reuses them for every file it converts. One object is
// used by one thread at a time; run several objects for files in parallel.
// Nothing is thrown out of it: each call returns what went wrong as text.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "cli/options.h"
#include "engine/classic_stream.h"
#include "engine/decode.h"
#include "engine/highlighter.h"
#include "engine/html5_page.h"
#include "engine/page.h"
#include "engine/source_input.h"
#include "pascal/pascal_lexer.h"
#include "engine/tables.h"
#include "engine/text_file.h"

namespace vtx::cli {

// The result of one conversion: ok, or the message naming what failed
// (without the program-name prefix).
struct Outcome {
  bool ok = false;
  std::string error;
};

// Which page to write, and how.
struct ConvertSettings {
  PageFormat format = PageFormat::kClassic;
  PageOptions classic;     // the frame of a classic page
  Html5Options html5;      // the look of an html5 page
  EncodingOptions encoding;  // how an html5 source is decoded
  // The mode html5 sources start in; unset, each file's DefaultMode in tree.
  std::optional<PascalMode> mode;
  SourceTree tree = SourceTree::kUnknown;
};

// What the conversions of one batch share: the page folders made so far,
// and which files a page must not replace. Called from several workers at
// once.
class PageBatch {
 public:
  // Asked when a page's name turns out to be taken, or a source cannot be
  // opened while its page's name is taken: the message refusing to replace
  // the file pageId with the page of source, or none when it may be.
  virtual std::optional<std::string> Refusal(const FileId& pageId, const std::string& source) = 0;
  // True when folder (as a page path's directory part) was made already.
  virtual bool FolderMade(std::string_view folder) = 0;
  // Records that folder exists now.
  virtual void AddFolder(std::string_view folder) = 0;

 protected:
  ~PageBatch() = default;
};

class FileConverter {
 public:
  // interrupt, when given, is read after each line; once it is set the page
  // being written is abandoned.
  explicit FileConverter(const ConvertSettings& settings, const std::atomic<bool>* interrupt = nullptr);
  // A converter of classic pages with the given frame.
  explicit FileConverter(const PageOptions& options, const std::atomic<bool>* interrupt = nullptr);

  // Writes the page of source to pagePath, creating its directory. The page
  // appears under its name, new or replacing an earlier one, only when it is
  // complete (see page_file.h), also when the program is killed. A failure
  // removes what it wrote, so any earlier page stays as it was; a folder of
  // earlier pages loses what killed runs left in it.
  // Refuses a pagePath that is the source file itself (also through links),
  // and, for html5, a binary source. An html5 page's heading is source. Only
  // a page name that is taken costs a look at the file under it; batch, when
  // given, is then asked whether that file may be replaced, and knows which
  // page folders another worker has made.
  Outcome ConvertToFile(const std::string& source, const std::string& pagePath,
                        std::string_view title, PageBatch* batch = nullptr);

  // Writes the page of source ("-": the input descriptor inputFd) to the
  // descriptor outputFd, which it does not close. Refuses when the output is
  // the source file itself, and, for html5, a binary source.
  Outcome ConvertToStream(const std::string& source, int inputFd, int outputFd,
                          std::string_view title);

 private:
  // Opens source (or, for "-", attaches inputFd) in the reader of the page
  // format; returns the message when it cannot.
  std::optional<std::string> OpenSource(const std::string& source, int inputFd);
  std::optional<FileId> SourceId() const;
  void CloseSource();
  // Converts the open source into output_; false when the interrupt stopped it.
  bool WriteWholePage(std::string_view title, std::string_view heading);

  ConvertSettings settings_;
  TagSet tags_;
  Highlighter highlighter_;
  PascalLexer lexer_;
  std::string sourceName_;  // the source open, as given
  const std::atomic<bool>* interrupt_;
  ClassicPageStream classicStream_;  // the classic page's block buffer
  TextInput input_;       // classic sources: bytes as they are
  DecodedInput decoded_;  // html5 sources: decoded to UTF-8
  TextOutput output_;
  std::string madeDirectory_;  // the page directory made (or found) last
};

}  // namespace vtx::cli
