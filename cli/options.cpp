/*
 * Turns an argument list into a ParseResult in two stages. A loop walks the arguments from left to
 * right, looks each option up in one table and hands the match with its value to a single switch
 * that fills CliOptions. Combinations are judged only after the loop, because options may come in
 * any order. Both stages share the parser's state: a position that also moves on when an option
 * takes the next argument as its value, and a stop flag set by the first error, --help or
 * --version. The help text is a separate literal, so a change to the table does not reach it.
 */
#include "cli/options.h"

#include <charconv>
#include <string_view>

namespace vtx::cli {
namespace {

// Ties a table row to its case in Parser::Apply. That switch has no default, so a compiler that
// checks enum switches can point out an enumerator left without a case.
enum class Opt {
  kOutput, kStdout, kTitle, kNoHeader, kNoFooter, kHelp, kVersion, kVerbose, kJobs,
  kFormat, kClassic, kEncoding, kTheme, kCss, kWriteCss, kTabSize, kSite, kTarget, kDefine, kUnitPath,
  kMode, kSearch,
};

struct OptionInfo {
  // Stored without the leading dashes, since the parser strips them before it compares.
  std::string_view longName;
  char shortName;  // '\0' when the option has no short form
  // Decides which mistake is reported: true makes a missing value an error, false makes
  // "--name=value" one.
  bool takesArgument;
  Opt id;
};

// Row order shows in the message for an ambiguous prefix: "--c" lists '--classic' before '--css'.
// A new row can also make a prefix ambiguous that was unique before, which breaks command lines
// that rely on the abbreviation.
constexpr OptionInfo kOptions[] = {
    {"output", 'o', true, Opt::kOutput},      {"stdout", '\0', false, Opt::kStdout},
    {"title", '\0', true, Opt::kTitle},       {"no-header", '\0', false, Opt::kNoHeader},
    {"no-footer", '\0', false, Opt::kNoFooter}, {"help", 'h', false, Opt::kHelp},
    {"version", '\0', false, Opt::kVersion},  {"verbose", 'v', false, Opt::kVerbose},
    {"jobs", 'j', true, Opt::kJobs},          {"format", '\0', true, Opt::kFormat},
    {"classic", '\0', false, Opt::kClassic},   {"encoding", '\0', true, Opt::kEncoding},
    {"theme", '\0', true, Opt::kTheme},        {"css", '\0', true, Opt::kCss},
    {"write-css", '\0', true, Opt::kWriteCss}, {"tab-size", '\0', true, Opt::kTabSize},
    {"site", '\0', false, Opt::kSite},        {"target", '\0', true, Opt::kTarget},
    {"define", 'd', true, Opt::kDefine},       {"unit-path", '\0', true, Opt::kUnitPath},
    {"mode", '\0', true, Opt::kMode},        {"search", '\0', true, Opt::kSearch},
};

constexpr unsigned kMaxJobs = 256;
// The error message is built from this constant, but HelpText spells out "1 to 32" itself, so the
// two must change together.
constexpr unsigned kMaxTabSize = 32;

// Reads a whole decimal number from min to max; false for anything else.
bool ParseCount(std::string_view text, unsigned min, unsigned max, unsigned& value) {
  unsigned parsed = 0;
  // For an unsigned type from_chars takes no sign and skips no spaces, so "+4", "-1" and " 4"
  // fail, as does an empty text. A number too large for unsigned comes back as an error in ec
  // instead of wrapping round.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The end test refuses trailing characters: for "4x" parsing stops at the 'x' with parsed at 4
  // and no error in ec. value is written only after these tests, so a failed call leaves the
  // caller's default in place.
  if (ec != std::errc() || end != text.data() + text.size() || parsed < min || parsed > max) return false;
  value = parsed;
  return true;
}

// A symbol as {$define} takes it: an identifier.
bool IsSymbol(std::string_view text) {
  // The empty test must stay first, since text[0] needs a character. "LCLgtk2" passes, "2x" does
  // not.
  if (text.empty() || (text[0] >= '0' && text[0] <= '9')) return false;
  for (char c : text) {
    // Spelled-out ASCII ranges do not depend on the locale as isalpha does, so bytes above 127 are
    // refused everywhere.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Holds the state of one parse and serves a single Run: done_, the remembered option names and
// result_ are not reset, so a second Run would build on the first.
class Parser {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the parser.
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParseResult Run() {
    bool optionsEnded = false;
    // index_ is a member because LongOption and ShortOptions advance it past a value they take;
    // the increment here then moves on to the argument after that value.
    for (index_ = 0; index_ < args_.size() && !done_; ++index_) {
      const std::string& arg = args_[index_];
      if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
        result_.options.inputs.push_back(arg);  // "-" alone is an operand too
      } else if (arg == "--") {
        // The first "--" is dropped. A second one finds optionsEnded set and becomes an operand.
        optionsEnded = true;
      } else if (arg[1] == '-') {
        LongOption(std::string_view(arg).substr(2));
      } else {
        ShortOptions(std::string_view(arg).substr(1));
      }
    }
    // Skipped after --help or --version, so these work without operands, and after an error, so
    // its message stays.
    if (!done_) Check();
    return result_;
  }

 private:
  // Ends the parse with a usage error. The first outcome stands: once done_ is set, a later call
  // changes nothing. It returns void so that other void methods can write "return Fail(...)".
  void Fail(std::string message) {
    if (done_) return;
    result_.action = CliAction::kUsageError;
    result_.error = std::move(message);
    done_ = true;
  }

  // Resolves the text after "--" to a table row, by exact name or by unique prefix, then finds the
  // value and passes both to Apply. "--out=d" gives the name "out", which only "output" starts
  // with, and the value "d".
  void LongOption(std::string_view text) {
    const std::size_t equals = text.find('=');
    // Without an '=' equals is npos, and substr then returns the whole text.
    const std::string_view name = text.substr(0, equals);
    const OptionInfo* match = nullptr;
    std::string candidates;
    int prefixMatches = 0;
    for (const OptionInfo& option : kOptions) {
      // An exact name wins over prefix matches counted so far, so an option whose name begins
      // another option's name would still be reachable.
      if (option.longName == name) {
        match = &option;
        prefixMatches = 1;
        break;
      }
      if (option.longName.starts_with(name)) {
        match = &option;
        ++prefixMatches;
        // The space leads each candidate, which is why the message below ends its own text right
        // at "possibilities:".
        candidates += " '--";
        candidates += option.longName;
        candidates += '\'';
      }
    }
    if (prefixMatches == 0) return Fail("unrecognized option '--" + std::string(name) + "'");
    if (prefixMatches > 1) {
      return Fail("option '--" + std::string(name) + "' is ambiguous; possibilities:" + candidates);
    }
    // Messages from here on show the full name, even if the user typed an abbreviation.
    const std::string shown = "--" + std::string(match->longName);
    if (!match->takesArgument) {
      // Tests for the '=' and not for text after it, so "--stdout=" is refused as well.
      if (equals != std::string_view::npos) {
        return Fail("option '" + shown + "' doesn't allow an argument");
      }
      return Apply(match->id, {});
    }
    // Only the first '=' splits, so "--title=a=b" has the value "a=b". An empty value is passed
    // on, and Apply decides whether the option accepts it.
    if (equals != std::string_view::npos) return Apply(match->id, text.substr(equals + 1));
    if (index_ + 1 >= args_.size()) return Fail("option '" + shown + "' requires an argument");
    // The next argument is taken whatever it looks like: "--output -x" names the directory "-x".
    Apply(match->id, args_[++index_]);
  }

  // Reads a group of letters until one takes a value, which ends the group. In "-vj4" the 'v' is
  // applied, then 'j' takes the remaining "4". The done_ test stops after -h, so letters behind it
  // are not looked at.
  void ShortOptions(std::string_view letters) {
    for (std::size_t i = 0; i < letters.size() && !done_; ++i) {
      const OptionInfo* match = nullptr;
      for (const OptionInfo& option : kOptions) {
        // Long-only rows hold '\0', which must not match a NUL character in the argument.
        if (option.shortName != '\0' && option.shortName == letters[i]) match = &option;
      }
      if (!match) return Fail(std::string("invalid option -- '") + letters[i] + "'");
      if (!match->takesArgument) {
        Apply(match->id, {});
        continue;
      }
      if (i + 1 < letters.size()) return Apply(match->id, letters.substr(i + 1));  // "-oDIR"
      if (index_ + 1 >= args_.size()) {
        return Fail(std::string("option requires an argument -- '") + letters[i] + "'");
      }
      return Apply(match->id, args_[++index_]);
    }
  }

  // Stores one option. A flag arrives with an empty value. A repeated option replaces its earlier
  // value, except --define and --unit-path, which collect theirs. Cases that can fail return
  // before they record the option for Check.
  void Apply(Opt id, std::string_view value) {
    CliOptions& o = result_.options;
    switch (id) {
      case Opt::kOutput:
        if (value.empty()) return Fail("the output directory must not be empty");
        o.outputDir = value;
        hasOutput_ = true;
        break;
      case Opt::kStdout: o.toStdout = true; break;
      case Opt::kTitle:
        o.title = value;
        // Kept apart from the text so that an empty title still counts as given.
        o.hasTitle = true;
        break;
      case Opt::kNoHeader: o.header = false; break;
      case Opt::kNoFooter: o.footer = false; break;
      case Opt::kVerbose: o.verbose = true; break;
      case Opt::kJobs:
        if (!ParseCount(value, 1, kMaxJobs, o.jobs)) {
          return Fail("invalid number of jobs '" + std::string(value) + "' (1 to " +
                      std::to_string(kMaxJobs) + ")");
        }
        break;
      case Opt::kFormat:
        if (value == "html5") {
          o.format = PageFormat::kHtml5;
        } else if (value == "classic") {
          o.format = PageFormat::kClassic;
        } else {
          return Fail("invalid format '" + std::string(value) + "' (html5 or classic)");
        }
        break;
      // Shares its field with --format, so the later of the two wins.
      case Opt::kClassic: o.format = PageFormat::kClassic; break;
      case Opt::kEncoding:
        if (value.empty()) return Fail("the encoding must not be empty");
        o.encoding = value;
        // Recorded rather than refused here, because the option that decides the format may still
        // follow.
        Html5Only("--encoding");
        break;
      case Opt::kTheme:
        if (value == "auto") {
          o.theme = Theme::kAuto;
        } else if (value == "light") {
          o.theme = Theme::kLight;
        } else if (value == "dark") {
          o.theme = Theme::kDark;
        } else {
          return Fail("invalid theme '" + std::string(value) + "' (auto, light or dark)");
        }
        // Even "--theme=auto", which equals the default, is recorded and so conflicts with classic
        // pages.
        Html5Only("--theme");
        break;
      case Opt::kCss:
        if (value.empty()) return Fail("the style sheet address must not be empty");
        o.cssUrl = value;
        Html5Only("--css");
        break;
      case Opt::kWriteCss:
        if (value.empty()) return Fail("the style sheet file name must not be empty");
        o.writeCss = value;
        Html5Only("--write-css");
        break;
      case Opt::kTabSize:
        if (!ParseCount(value, 1, kMaxTabSize, o.tabSize)) {
          return Fail("invalid tab size '" + std::string(value) + "' (1 to " +
                      std::to_string(kMaxTabSize) + ")");
        }
        Html5Only("--tab-size");
        break;
      case Opt::kSite:
        o.site = true;
        Html5Only("--site");
        break;
      case Opt::kMode: {
        PascalMode mode;
        if (value == "auto") {
          // An unset mode stands for auto, so "--mode=fpc --mode=auto" undoes the first choice.
          o.mode.reset();
        } else if (value != "delphiunicode" && value != "iso" && value != "extendedpascal" &&
                   ModeNamed(value, mode)) {
          o.mode = mode;
        } else {
          return Fail("invalid mode '" + std::string(value) + "' (auto, fpc, objfpc, delphi, tp or macpas)");
        }
        Html5Only("--mode");
        break;
      }
      case Opt::kTarget: {
        std::string error;
        o.target = ParseTarget(value, error);
        // The message comes from ParseTarget. A bad target is therefore reported before Check can
        // say that --site is absent.
        if (!o.target) return Fail(error);
        // Keeps the first name recorded, so the message in Check speaks of the option the user
        // gave first.
        siteOption_ = siteOption_.empty() ? "--target" : siteOption_;
        break;
      }
      case Opt::kDefine:
        if (value.empty() || !IsSymbol(value)) {
          return Fail("invalid symbol '" + std::string(value) + "' for --define (letters, digits and _)");
        }
        o.defines.emplace_back(value);
        siteOption_ = siteOption_.empty() ? "--define" : siteOption_;
        break;
      case Opt::kSearch:
        if (value == "full") {
          o.search = site::SearchMode::kFull;
        } else if (value == "names") {
          o.search = site::SearchMode::kNames;
        } else if (value == "none") {
          o.search = site::SearchMode::kNone;
        } else {
          return Fail("invalid search '" + std::string(value) + "' (full, names or none)");
        }
        siteOption_ = siteOption_.empty() ? "--search" : siteOption_;
        break;
      case Opt::kUnitPath:
        if (value.empty()) return Fail("the unit path must not be empty");
        o.unitPaths.emplace_back(value);
        siteOption_ = siteOption_.empty() ? "--unit-path" : siteOption_;
        break;
      case Opt::kHelp:
        result_.action = CliAction::kHelp;
        done_ = true;
        break;
      case Opt::kVersion:
        result_.action = CliAction::kVersion;
        done_ = true;
        break;
    }
  }

  // Remembers the first option given that only html5 pages have.
  void Html5Only(const char* option) {
    if (html5Option_.empty()) html5Option_ = option;
  }

  // Rules that concern the options together.
  void Check() {
    const CliOptions& o = result_.options;
    // Runs before the exit for --write-css below, so "--classic --write-css=FILE" is an error even
    // without inputs.
    if (o.format == PageFormat::kClassic && !html5Option_.empty()) {
      return Fail(html5Option_ + " applies only to html5 pages, not to --format classic");
    }
    // Writing the style sheet is a job of its own.
    if (o.inputs.empty() && !o.writeCss.empty()) return;
    if (o.inputs.empty()) return Fail("missing file operand");
    if (o.site && o.toStdout) return Fail("--site and --stdout cannot be used together");
    if (o.site && !hasOutput_) return Fail("--site needs an output directory (-o DIR)");
    // Comes before the --define rule, so a --define without --site and --target is first told
    // about --site.
    if (!o.site && !siteOption_.empty()) return Fail(siteOption_ + " applies only to --site");
    if (!o.defines.empty() && !o.target) {
      return Fail("--define needs --target: the symbols are defined beside a platform's own");
    }
    if (o.toStdout) {
      if (o.inputs.size() != 1) return Fail("--stdout takes exactly one input");
      if (hasOutput_) return Fail("--output and --stdout cannot be used together");
      // The rules below concern runs without --stdout, which is where a title and the input "-"
      // are allowed.
      return;
    }
    // A site is covered too, as --site with --stdout was refused above.
    if (o.hasTitle) return Fail("--title needs --stdout");
    for (const std::string& input : o.inputs) {
      if (input == "-") return Fail("standard input ('-') is converted only with --stdout");
    }
  }

  const std::vector<std::string>& args_;
  std::size_t index_ = 0;
  bool done_ = false;
  // Check needs to know that -o was given. Empty directories are refused, so this agrees with a
  // non-empty outputDir.
  bool hasOutput_ = false;
  // Holds the option's name for the message in Check; empty means none was given.
  std::string html5Option_;
  std::string siteOption_;  // the first option given that only --site has
  ParseResult result_;
};

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) { return Parser(args).Run(); }

std::string HelpText() {
  // Adjacent literals join into one string, so each line needs its own "\n". Defaults and accepted
  // values are repeated here from CliOptions and Apply and must follow changes there.
  return "Usage: velltext [OPTION]... PATH...\n"
         "Convert Pascal and Delphi source files into syntax-highlighted HTML pages.\n"
         "\n"
         "Each source file NAME.EXT becomes the page OUTDIR/NAME.EXT.html (with --classic:\n"
         "OUTDIR/NAME.htm). A directory is searched recursively for *.pas, *.dpr, *.dpk,\n"
         "*.inc, *.pp and *.lpr files (in any letter case); their pages keep the\n"
         "directory's layout under OUTDIR.\n"
         "\n"
         "  -o, --output=DIR   write the pages into DIR (created if missing; default: the\n"
         "                     current directory)\n"
         "      --stdout       convert exactly one input and write its page to standard\n"
         "                     output; the input '-' is standard input\n"
         "      --title=TEXT   the page title with --stdout (default: the file's name,\n"
         "                     'stdin' for standard input)\n"
         "      --no-header    leave out the heading that names the file\n"
         "      --no-footer    leave out the footer that names the generator\n"
         "      --format=FORMAT  html5 (the default): UTF-8 pages with line links and\n"
         "                     light and dark themes; classic: the original pages\n"
         "      --classic      the same as --format=classic\n"
         "  -j, --jobs=N       convert up to N files at once (default: 1)\n"
         "  -v, --verbose      list each page on standard output once it is written\n"
         "  -h, --help         show this help and exit\n"
         "      --version      show the version and exit\n"
         "\n"
         "Options of html5 pages:\n"
         "      --encoding=NAME  read every source without a byte order mark as NAME\n"
         "                     (cp1252, cp437, cp850, cp866, cp1250, cp1251, iso-8859-1,\n"
         "                     ...); by default a byte order mark, a {$codepage}\n"
         "                     directive or valid UTF-8 decides, and cp1252 is the rest\n"
         "      --theme=THEME  auto (the default: the reader's system decides), light\n"
         "                     or dark\n"
         "      --css=URL      link the style sheet at URL instead of embedding the\n"
         "                     default one\n"
         "      --write-css=FILE  write the default style sheet to FILE (no PATH needed)\n"
         "      --tab-size=N   show a tab as N columns (1 to 32; default: 8)\n"
         "      --mode=MODE    the language mode sources start in until their own\n"
         "                     {$mode}: fpc or objfpc (comments nest), delphi, tp or\n"
         "                     macpas; auto (the default): fpc for .pp, .lpr and .inc\n"
         "                     files and for every file of a tree that holds a .pp or\n"
         "                     .lpr file, delphi for the rest\n"
         "      --site         make OUTDIR (-o, needed) a code browser of the sources:\n"
         "                     an index in every folder, uses, includes and names\n"
         "                     linked to their declarations, where each declaration is\n"
         "                     used, and a search box; a later run rewrites only what\n"
         "                     changed\n"
         "\n"
         "Options of --site:\n"
         "      --target=OS-CPU  read the tree as Free Pascal 3.2.2 compiles it for OS-CPU\n"
         "                     (linux-x86_64, win64-x86_64, darwin-aarch64, ...) or as\n"
         "                     Delphi 12 for delphi-PLATFORM (delphi-win32, delphi-win64,\n"
         "                     delphi-linux64, ...): conditional code the target leaves\n"
         "                     out is dimmed and links nothing, and of several units of\n"
         "                     one name the target's own (rtl/linux, rtl/unix, ...) is\n"
         "                     chosen; without it, every branch is read\n"
         "  -d, --define=NAME  with --target: NAME is defined before each unit, as the\n"
         "                     compiler's -dNAME does (LCLgtk2 also picks the LCL's\n"
         "                     widget set); may be given more than once\n"
         "      --unit-path=DIR  of several units of one name, the one in DIR wins;\n"
         "                     may be given more than once, the first DIR first\n"
         "      --search=WHAT  what the search box finds: full (the default: names and\n"
         "                     the text of every line), names (declarations and\n"
         "                     files only: a smaller site, made sooner) or none (files\n"
         "                     by their paths only)\n"
         "\n"
         "Exit status: 0 when every page was written, 1 when a file could not be\n"
         "converted (the others still are), 2 for a bad command line.\n";
}

}  // namespace vtx::cli
