/*
 * Checks how conditional expressions are valued, how a reading follows directives, and what
 * compile targets define and which folders suit them. The expression test calls EvaluateCondition
 * on symbols filled by hand. The reading test takes the longer way: ConstantStates splits a source
 * into lines, lexes and outlines them, then steps the directives through a ConditionalReading, so
 * that the state of a constant shows whether its text was read. The outline is complete before the
 * first Step, and the directives go in the outline's order, since a define changes what a later
 * test sees.
 */
#include "pascal/pascal_conditions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "pascal/pascal_targets.h"

namespace vtx {
namespace {

// Truth is a scoped enum with no stream output of its own, so failure messages go through this;
// whatever is neither kTrue nor kFalse reads as unknown.
const char* Name(Truth t) { return t == Truth::kTrue ? "true" : t == Truth::kFalse ? "false" : "unknown"; }

TEST(Conditions, ExpressionsHaveTheValueTheCompilerGivesThem) {
  Symbols symbols;
  symbols.Define("LINUX");
  symbols.Define("CPU64");
  // hasValue must be true for the text to count as a value; LINUX above has none, so the bare
  // expression "LINUX" is unknown. With 30202 the arithmetic row works out as 30202 div 10000 = 3
  // and 30202 mod 100 = 2.
  symbols.Define("FPC_FULLVERSION", Truth::kTrue, "30202", true);
  // Values are stored as source text, so this one is a Pascal hex number: $10 must compare equal
  // to 16.
  symbols.Define("LEVEL", Truth::kTrue, "$10", true);
  // Stored without quotes, yet it has to equal the quoted literal 'gtk2' in an expression.
  symbols.Define("NAME", Truth::kTrue, "gtk2", true);
  symbols.Define("MAYBE", Truth::kUnknown);
  // Gives a value without defining a symbol. The row that uses it also compares an integer, 36,
  // with a real, 24.0.
  symbols.SetConstant("CompilerVersion", "36");
  struct Case {
    const char* expression;
    Truth want;
  };
  const Case cases[] = {
      {"defined(LINUX)", Truth::kTrue},
      {"Defined(linux)", Truth::kTrue},  // names are read without letter case
      {"defined(WINDOWS)", Truth::kFalse},
      {"undefined(WINDOWS)", Truth::kTrue},
      {"not defined(LINUX)", Truth::kFalse},
      {"defined(LINUX) and defined(CPU64)", Truth::kTrue},
      {"defined(LINUX) and defined(CPU32)", Truth::kFalse},
      {"defined(CPU32) or defined(CPU64)", Truth::kTrue},
      {"defined(LINUX) xor defined(CPU64)", Truth::kFalse},
      {"FPC_FULLVERSION >= 30200", Truth::kTrue},
      {"FPC_FULLVERSION < 30000", Truth::kFalse},
      {"(FPC_FULLVERSION div 10000 = 3) and (FPC_FULLVERSION mod 100 = 2)", Truth::kTrue},
      {"LEVEL = 16", Truth::kTrue},
      {"NAME = 'gtk2'", Truth::kTrue},
      {"CompilerVersion >= 24.0", Truth::kTrue},
      {"1 + 2 * 3 = 7", Truth::kTrue},
      {"-1 < 0", Truth::kTrue},
      {"true and not false", Truth::kTrue},
      // What a reading cannot know stays unknown, but decides no more than
      // it must: false and unknown is false, true or unknown is true.
      {"defined(MAYBE)", Truth::kUnknown},
      {"defined(MAYBE) and defined(WINDOWS)", Truth::kFalse},
      {"defined(MAYBE) or defined(LINUX)", Truth::kTrue},
      {"declared(TObject)", Truth::kUnknown},
      {"sizeof(pointer) = 8", Truth::kUnknown},
      {"NOVALUE > 2", Truth::kUnknown},
      {"LINUX", Truth::kUnknown},  // a symbol with no value is no truth value
      {"FPC_FULLVERSION", Truth::kUnknown},
      {"1 / 0 = 1", Truth::kUnknown},
      {"(defined(LINUX)", Truth::kUnknown},
      {"defined(LINUX) defined(CPU64)", Truth::kUnknown},
      {"'abc", Truth::kUnknown},
      {"", Truth::kUnknown},
      {"x in [1, 2]", Truth::kUnknown},
  };
  for (const Case& c : cases) {
    // The streamed part runs only on a failure, so the second evaluation costs nothing in a
    // passing run. Evaluating leaves symbols unchanged, so it gives the same answer and the rows
    // do not affect each other.
    EXPECT_EQ(EvaluateCondition(c.expression, symbols), c.want)
        << c.expression << " gave " << Name(EvaluateCondition(c.expression, symbols));
  }
  // Deep nesting ends in unknown, not in a deep recursion.
  EXPECT_EQ(EvaluateCondition(std::string(100000, '(') + "1=1" + std::string(100000, ')'), symbols), Truth::kUnknown);
}

// Each declared constant of source with the state of the text it stands in,
// as one reading of it from symbols gives it.
std::map<std::string, Truth> ConstantStates(std::string_view source, Symbols symbols, bool freePascal = true) {
  // One lexer and one scanner serve all lines, because a comment or string left open on one line
  // decides how the next is read.
  PascalLexer lexer;
  OutlineScanner scanner;
  std::vector<Token> tokens;
  std::vector<std::string> lines;
  std::size_t from = 0;
  // Leaves the text after the last newline to the line below the loop: "const\nA = 1;" gives two
  // lines, and a source without a newline gives one.
  for (std::size_t end; (end = source.find('\n', from)) != std::string_view::npos; from = end + 1) {
    lines.emplace_back(source.substr(from, end - from));
  }
  lines.emplace_back(source.substr(from));
  for (const std::string& line : lines) {
    // Lex appends to tokens, so without this the scanner would get the earlier lines' tokens
    // again.
    tokens.clear();
    lexer.Lex(line, tokens);
    scanner.Line(line, tokens, nullptr);
  }
  const Outline& outline = scanner.outline();
  // A branch that no directive opens stays unknown instead of passing for read or skipped.
  std::vector<Truth> branchStates(outline.branches.size(), Truth::kUnknown);
  // The reading keeps a reference to symbols and changes it; that is this function's own copy, so
  // the caller's set is untouched.
  ConditionalReading reading(symbols, freePascal);
  for (const CondDirective& d : outline.directives) {
    // Directives that open no branch are stepped too: defines, undefs, modes and endifs change
    // what later ones give.
    const Truth state = reading.Step(d);
    // Relies on the order of DirectiveKind: the kinds that open a branch come no later than kElse.
    const bool opens = d.kind <= DirectiveKind::kElse;
    if (opens && d.index < branchStates.size()) branchStates[d.index] = state;
  }
  std::map<std::string, Truth> states;
  for (const Declaration& decl : outline.declarations) {
    if (decl.kind != DeclKind::kConst) continue;
    // A branch number outside the table means the constant stands in no conditional, so its text
    // is always read. A name declared twice keeps the state of its last declaration.
    states[decl.name] = decl.branch < branchStates.size() ? branchStates[decl.branch] : Truth::kTrue;
  }
  return states;
}

TEST(Conditions, AReadingFollowsBranchesDefinesAndModes) {
  Symbols linux64;
  // The lambda is called on the spot to give ParseTarget the error string it needs; the result
  // lives until DefineTargetSymbols returns.
  DefineTargetSymbols(*[] {
    std::string error;
    return ParseTarget("linux-x86_64", error);
  }(), linux64);
  constexpr Truth T = Truth::kTrue, F = Truth::kFalse, U = Truth::kUnknown;
  struct Case {
    const char* what;
    const char* source;
    std::map<std::string, Truth> want;
  };
  // In the elseif chain FPC_FULLVERSION is 30202: 30202 < 30000 is false, 30202 >= 30200 is true
  // and takes B, so C is skipped although LINUX is defined, and so is D. In the back-to-back case
  // L is defined but W is not, so B is skipped, and the two endifs must both act for C to be read.
  const std::vector<Case> cases = {
      {"ifdef and else", "const\n{$ifdef LINUX}\nA = 1;\n{$else}\nB = 1;\n{$endif}\nC = 1;", {{"A", T}, {"B", F}, {"C", T}}},
      {"ifndef", "const\n{$IFNDEF windows}\nA = 1;\n{$ENDIF}", {{"A", T}}},
      {"an elseif chain takes its first true branch",
       "const\n{$if FPC_FULLVERSION < 30000}\nA = 1;\n{$elseif FPC_FULLVERSION >= 30200}\nB = 1;\n"
       "{$elseif defined(LINUX)}\nC = 1;\n{$else}\nD = 1;\n{$ifend}",
       {{"A", F}, {"B", T}, {"C", F}, {"D", F}}},
      {"a define holds from where it stands", "const\n{$ifdef X}\nA = 1;\n{$endif}\n{$define X}\n{$ifdef X}\nB = 1;\n{$endif}",
       {{"A", F}, {"B", T}}},
      {"undef", "const\n{$undef LINUX}\n{$ifdef LINUX}\nA = 1;\n{$endif}", {{"A", F}}},
      {"a define in a branch not read defines nothing",
       "const\n{$ifdef WINDOWS}\n{$define W}\n{$endif}\n{$ifdef W}\nA = 1;\n{$endif}", {{"A", F}}},
      {"inside a branch not read, nothing is read",
       "const\n{$ifdef WINDOWS}\n{$ifdef LINUX}\nA = 1;\n{$else}\nB = 1;\n{$endif}\n{$endif}", {{"A", F}, {"B", F}}},
      {"what a reading cannot know stays unknown, and so does what it defines",
       "const\n{$ifopt R+}\nA = 1;\n{$define R}\n{$else}\nB = 1;\n{$endif}\n{$ifdef R}\nC = 1;\n{$else}\nD = 1;\n{$endif}",
       {{"A", U}, {"B", U}, {"C", U}, {"D", U}}},
      {"modes define their symbols", "{$mode objfpc}\nconst\n{$ifdef FPC_OBJFPC}\nA = 1;\n{$endif}\n{$mode delphi}\n"
       "{$ifdef FPC_OBJFPC}\nB = 1;\n{$endif}\n{$ifdef FPC_DELPHI}\nC = 1;\n{$endif}",
       {{"A", T}, {"B", F}, {"C", T}}},
      {"a macro's value", "const\n{$define LEVEL := 3}\n{$if LEVEL >= 2}\nA = 1;\n{$endif}", {{"A", T}}},
      {"directives in the middle of a line", "const {$ifdef LINUX} A = 1; {$else} B = 1; {$endif} C = 1;",
       {{"A", T}, {"B", F}, {"C", T}}},
      {"directives back to back are one token, but each acts",
       "const\n{$ifdef WINDOWS}{$note x}{$endif}\nA = 1;\n{$ifdef LINUX}{$define L}{$else}{$define W}{$endif}\n"
       "{$ifdef L}(*$ifdef W*)\nB = 1;\n{$endif}{$endif}\nC = 1;",
       {{"A", T}, {"B", F}, {"C", T}}},
      {"an else with nothing open changes nothing", "const\n{$else}\nA = 1;\n{$endif}\nB = 1;", {{"A", T}, {"B", T}}},
  };
  for (const Case& c : cases) {
    // Each case starts from the same target symbols, as linux64 is passed by value; a define in
    // one source cannot reach the next.
    const std::map<std::string, Truth> got = ConstantStates(c.source, linux64);
    // Only the listed names are compared; further constants in the result would not fail the case.
    for (const auto& [name, want] : c.want) {
      const auto found = got.find(name);
      // Has to stop the test, since found is dereferenced next.
      ASSERT_NE(found, got.end()) << c.what << ": no constant " << name;
      EXPECT_EQ(found->second, want) << c.what << ": " << name << " is " << Name(found->second);
    }
  }
}

TEST(Targets, EachTargetDefinesWhatItsCompilerDefines) {
  struct Case {
    const char* target;
    std::vector<const char*> defined;
    std::vector<const char*> undefined;
    const char* condition;  // true for the target
  };
  // The mixed case of Win64-X86_64 checks that target names ignore letter case.
  // FPC_HAS_TYPE_EXTENDED tells the two Windows targets apart: defined for win32-i386, not for
  // win64.
  const Case cases[] = {
      {"linux-x86_64", {"FPC", "VER3_2_2", "LINUX", "UNIX", "CPUX86_64", "CPU64", "FPC_HAS_TYPE_EXTENDED"},
       {"WINDOWS", "CPU32", "DCC"}, "FPC_FULLVERSION = 30202"},
      {"Win64-X86_64", {"WIN64", "WINDOWS", "MSWINDOWS", "CPUX86_64"}, {"FPC_HAS_TYPE_EXTENDED", "UNIX", "WIN32"},
       "FPC_VERSION = 3"},
      {"win32-i386", {"WIN32", "MSWINDOWS", "CPUI386", "CPU32", "FPC_HAS_TYPE_EXTENDED"}, {"WIN64", "CPU64"},
       "defined(CPU386)"},
      {"darwin-aarch64", {"DARWIN", "BSD", "UNIX", "CPUAARCH64"}, {"LINUX", "FPC_HAS_TYPE_EXTENDED"},
       "defined(ENDIAN_LITTLE)"},
      {"delphi-win64", {"MSWINDOWS", "WIN64", "CPUX64", "UNICODE", "VER360"}, {"FPC", "WIN32"},
       "CompilerVersion >= 36"},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<Target> target = ParseTarget(c.target, error);
    // Stops here on a failed parse, because target is dereferenced below.
    ASSERT_TRUE(target) << c.target << ": " << error;
    // A fresh set for each target, or symbols of the one before would break the undefined lists.
    Symbols symbols;
    DefineTargetSymbols(*target, symbols);
    for (const char* s : c.defined) EXPECT_EQ(symbols.Defined(s), Truth::kTrue) << c.target << " " << s;
    // Wants kFalse exactly: a symbol that is only maybe defined fails as well.
    for (const char* s : c.undefined) EXPECT_EQ(symbols.Defined(s), Truth::kFalse) << c.target << " " << s;
    EXPECT_EQ(EvaluateCondition(c.condition, symbols), Truth::kTrue) << c.target << ": " << c.condition;
  }
  // A missing processor, an unknown one, an unknown system, an unknown Delphi platform and an
  // empty name; each must give no target and also say why.
  for (const char* bad : {"linux", "linux-z80x", "plan9-x86_64", "delphi-amiga", ""}) {
    std::string error;
    EXPECT_FALSE(ParseTarget(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
  std::string error;
  ParseTarget("plan9-x86_64", error);
  EXPECT_NE(error.find("unknown system 'plan9'"), std::string::npos) << error;
}

TEST(Targets, FoldersAreToldApartByThePlatformTheyServe) {
  std::string error;
  Target linux64 = *ParseTarget("linux-x86_64", error);
  Target win64 = *ParseTarget("win64-x86_64", error);
  struct Case {
    const Target* target;
    const char* folder;
    // The parent can decide the fit: for win64, win32 is a widget set under interfaces but another
    // platform's folder under rtl.
    const char* parent;
    FolderFit want;
  };
  const Case cases[] = {
      {&linux64, "linux", "rtl", FolderFit::kSystem},
      {&linux64, "unix", "rtl", FolderFit::kFamily},
      {&linux64, "x86_64", "rtl", FolderFit::kProcessor},
      {&linux64, "x86", "rtl", FolderFit::kProcessor},
      {&linux64, "amicommon", "rtl", FolderFit::kOther},
      {&linux64, "win32", "rtl", FolderFit::kOther},
      {&linux64, "i386", "rtl", FolderFit::kOther},
      {&linux64, "objpas", "rtl", FolderFit::kNeutral},
      {&linux64, "gtk2", "interfaces", FolderFit::kWidgetSet},  // the usual widget set there
      {&linux64, "qt5", "interfaces", FolderFit::kOther},
      {&win64, "win", "rtl", FolderFit::kFamily},
      {&win64, "win32", "interfaces", FolderFit::kWidgetSet},
      {&win64, "win32", "rtl", FolderFit::kOther},
      {&win64, "unix", "src", FolderFit::kOther},
  };
  for (const Case& c : cases) {
    // Compared as integers so that a failure prints numbers for the scoped enum.
    EXPECT_EQ(static_cast<int>(FitOfFolder(*c.target, c.folder, c.parent)), static_cast<int>(c.want))
        << c.target->name << " " << c.parent << "/" << c.folder;
  }
  EXPECT_EQ(WidgetSetOfDefine("LCLqt5"), "qt5");
  // The bare prefix names no widget set, so the result is empty, just as for a define without the
  // prefix.
  EXPECT_EQ(WidgetSetOfDefine("LCL"), "");
  EXPECT_EQ(WidgetSetOfDefine("DEBUG"), "");
}

}  // namespace
}  // namespace vtx
