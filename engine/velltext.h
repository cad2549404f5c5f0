// The conversion engine as every front end reaches it.
//
// This chief header keeps the engine's module-wide names: one TagSet, one
// highlighter with its HighlightState, and the two files of ConvertTextFile,
// created when the module loads and shared by every conversion in it. They
// are a thin facade over the reentrant core (Highlighter, WritePage), which
// code that runs conversions side by side uses directly. The facade is not
// thread-safe: one conversion at a time per module.
#pragma once

#include <string>
#include <string_view>

#include "engine/highlighter.h"
#include "engine/page.h"
#include "engine/paths.h"
#include "engine/tables.h"
#include "engine/text_file.h"

namespace vtx {

// Callbacks of ConvertToHtml: plain functions, without a context argument.
// A LineReader returns true and the next line, or false at the end.
using LineReader = bool (*)(std::string& line);
// A LineWriter emits one page line; it adds the line end its medium needs.
using LineWriter = void (*)(std::string_view line);
// A LineProgress is called after each source line's output was written, with
// the 0-based line index; it may set stop to end the page there.
using LineProgress = void (*)(int index, std::string_view sourceLine, std::string_view htmlLine,
                              bool& stop);

// The module's tag texts; start at their defaults.
TagSet& ModuleTags();
// The module's highlighter; reads ModuleTags(). Its state() is the module's
// HighlightState.
Highlighter& ModuleHighlighter();

// The files of the running (or last) ConvertTextFile; they never own them.
extern TextInput* CurrentInputFile;
extern TextOutput* CurrentOutputFile;

// The operations of the line highlighter, on the module's highlighter.
std::string HighlightLine(std::string_view line);
void NextToken(std::string_view line, std::size_t& position, std::string& separators,
               std::string& word);
std::string ClassifyWord(std::string_view word);

// Writes one page through reader and writer (see WritePage); progress may be
// null. Errors of the callbacks propagate.
void ConvertToHtml(LineReader reader, LineWriter writer, LineProgress progress,
                   std::string_view title, bool& stop, const PageOptions& options = {});

// Records output and input in CurrentOutputFile and CurrentInputFile, then
// runs ConvertToHtml with ReadTextLine and WriteTextLine (without progress,
// the same page comes from the block scanner in one pass). Neither opens
// nor closes a file; a failed read or write throws IoError.
void ConvertTextFile(TextOutput& output, TextInput& input, LineProgress progress,
                     std::string_view title, bool& stop, const PageOptions& options = {});

// The text-file reader and writer over CurrentInputFile / CurrentOutputFile.
// Throw IoError when the file fails or is not set.
bool ReadTextLine(std::string& line);
void WriteTextLine(std::string_view line);

}  // namespace vtx
