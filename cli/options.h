// Command-line parsing for velltext: GNU-style options and operands.
//
// Pure: ParseCommandLine reads only its arguments and returns a value; it
// prints nothing, so the program decides where messages go. Options may be
// mixed with operands, short options combined ("-vo DIR"), long options
// abbreviated to any unique prefix, and "--" ends the options.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/html5_page.h"
#include "engine/page_format.h"
#include "pascal/pascal_targets.h"
#include "site/site_build.h"

namespace vtx::cli {

// What the command line asks for, once parsed.
struct CliOptions {
  PageFormat format = PageFormat::kHtml5;  // --format, --classic
  std::string encoding;            // --encoding NAME: empty, each source's own is found
  Theme theme = Theme::kAuto;      // --theme
  std::string cssUrl;              // --css URL: linked instead of the embedded sheet
  std::string writeCss;            // --write-css FILE: where the default sheet goes
  unsigned tabSize = 8;            // --tab-size N
  bool site = false;               // --site: a cross-linked code browser in outputDir
  std::string outputDir;           // empty: the current directory
  bool toStdout = false;           // --stdout: one input, the page to standard output
  bool hasTitle = false;           // --title given
  std::string title;               // --title TEXT
  bool header = true;              // cleared by --no-header
  bool footer = true;              // cleared by --no-footer
  bool verbose = false;            // -v: list each page written
  unsigned jobs = 1;               // -j N: files converted at once
  std::optional<PascalMode> mode;  // --mode: the mode sources start in; unset: auto
  std::optional<Target> target;    // --target OS-CPU: what a site is read for
  std::vector<std::string> defines;   // -d, --define NAME, in the order given
  std::vector<std::string> unitPaths; // --unit-path DIR, in the order given
  site::SearchMode search = site::SearchMode::kFull;  // --search: what a site's search box finds
  std::vector<std::string> inputs; // operands in the order given; "-" is standard input
};

enum class CliAction { kConvert, kHelp, kVersion, kUsageError };

struct ParseResult {
  CliAction action = CliAction::kConvert;
  CliOptions options;
  std::string error;  // for kUsageError: the message, without the "velltext: " prefix
};

// Parses args (without the program name). Never fails by throwing: a bad
// command line comes back as kUsageError with a one-line message.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The --help text, ending in a newline.
std::string HelpText();

// The hint printed after every usage error, without its line end.
inline constexpr const char* kUsageHint = "Try 'velltext --help' for more information.";

}  // namespace vtx::cli
