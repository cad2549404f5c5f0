/*
 * These tests lex sample Pascal lines, write the resulting tokens as a compact string and compare
 * it with a hand-written one. Most tables go through ExpectRows, where each line gets its own
 * lexer, or through ExpectLines, where the lines of a case share one lexer so that state left open
 * by a line shows up in the next. The later tests use no expected strings: they check that tokens
 * tile the line, that slices add up to the whole-line result, and that the padded, copied and
 * plain scans agree. The last test compares the keyword lookups with each other over table entries
 * and near misses. Lex appends to the vector it is given, so a helper that reuses one vector has
 * to clear it before each line.
 */
#include "pascal/pascal_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "pascal/pascal_words.h"

namespace vtx {
namespace {

// Tokens are written as their pieces joined by "|": "CLASS:text", or the
// bare text for kText. "x := 'a'#13'b';" lexes to
// "x := |s1:'a'|sc:#13|s1:'b'|;".
std::string Render(std::string_view line, const std::vector<Token>& tokens) {
  // Pieces come straight from begin and length, so a wrong boundary moves a "|" in the output.
  // substr throws when begin lies past the line, but it silently cuts a length that reaches past
  // the end; CoversExactly is the check that adds up the lengths and notices that.
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += '|';
    const std::string_view cls = TokenClass(tokens[i].kind);
    // Plain text has an empty class and gets no "class:" prefix, which is why an expected string
    // shows it bare: "x2 := 2x;" becomes "x2 := |mi:2|x;".
    if (!cls.empty()) {
      out += cls;
      out += ':';
    }
    out += line.substr(tokens[i].begin, tokens[i].length);
  }
  return out;
}

// Starts with one empty piece, so an empty rendering gives one empty piece and not none. A "|" in
// the Pascal text itself would split a piece too; that only shifts the piece number in a report,
// because pass or fail is decided on the whole strings.
std::vector<std::string> Pieces(const std::string& rendered) {
  std::vector<std::string> pieces(1);
  for (char c : rendered) {
    if (c == '|') {
      pieces.emplace_back();
    } else {
      pieces.back() += c;
    }
  }
  return pieces;
}

// A readable report of a wrong line: input, both forms, and the first
// piece where they part.
std::string Diff(std::string_view line, const std::string& expected, const std::string& actual) {
  // Both renderings are split the same way and walked together until they differ. If one is the
  // beginning of the other, i stops at the shorter one's size and that side is reported as
  // "nothing": expected "mi:1|;" against actual "mi:1" gives piece 1, expected ';', got nothing.
  // Pieces are counted from 0.
  const std::vector<std::string> want = Pieces(expected);
  const std::vector<std::string> got = Pieces(actual);
  std::size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i]) ++i;
  // The report starts with a line break so that callers can put a case name or the name of a lexer
  // form in front of it.
  std::string report = "\n  input:    " + std::string(line) + "\n  expected: " + expected +
                       "\n  actual:   " + actual + "\n  piece " + std::to_string(i) + ": expected ";
  report += i < want.size() ? "'" + want[i] + "'" : "nothing";
  report += ", got ";
  report += i < got.size() ? "'" + got[i] + "'" : "nothing";
  return report;
}

// A single line and its rendering. Both are C strings and so end at the first zero byte; lines
// that hold zero bytes can't be written here and are built as std::string in
// TokensCoverEveryLineExactly.
struct Case {
  const char* line;
  const char* expected;
};

// Each row on a fresh lexer.
void ExpectRows(const std::vector<Case>& cases) {
  for (const Case& row : cases) {
    // A new lexer for each row keeps an unclosed row, such as one ending inside a string or an
    // assembler block, from changing the rows after it. It also means every row starts in the
    // default mode, where comments do not nest.
    PascalLexer lexer;
    std::vector<Token> tokens;
    lexer.Lex(row.line, tokens);
    const std::string actual = Render(row.line, tokens);
    // ADD_FAILURE does not stop the test, so one run reports all the wrong rows of a table.
    if (actual != row.expected) ADD_FAILURE() << Diff(row.line, row.expected, actual);
  }
}

// A named run of lines that depend on each other. lines and expected are parallel: entry i of one
// belongs to entry i of the other, and a line that yields no tokens, such as an empty one, still
// needs its "" in expected.
struct LinesCase {
  const char* name;
  std::vector<std::string> lines;
  std::vector<std::string> expected;  // one rendering per line
};

// Each case's lines through one lexer, in order.
void ExpectLines(PascalLexer& lexer, const LinesCase& row) {
  // Guards the indexing of expected[i] below. A fatal assertion leaves only this function, so the
  // caller goes on with its next case. The lexer is not reset here: the caller decides what state
  // the first line meets, which the start mode and Reset tests rely on.
  ASSERT_EQ(row.lines.size(), row.expected.size()) << row.name;
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < row.lines.size(); ++i) {
    // Without this the tokens of earlier lines would be rendered against the text of the current
    // one.
    tokens.clear();
    lexer.Lex(row.lines[i], tokens);
    const std::string actual = Render(row.lines[i], tokens);
    if (actual != row.expected[i]) {
      ADD_FAILURE() << row.name << ", line " << i + 1 << Diff(row.lines[i], row.expected[i], actual);
    }
  }
}

// Lines within a case share a lexer, cases do not, so a case may end with a comment, string or
// assembler block still open.
void ExpectLinesEach(const std::vector<LinesCase>& cases) {
  for (const LinesCase& row : cases) {
    PascalLexer lexer;
    ExpectLines(lexer, row);
  }
}

TEST(PascalLexer, TokenClassesAreThePygmentsNames) {
  const std::vector<std::pair<TokenKind, std::string_view>> names = {
      {TokenKind::kText, ""},        {TokenKind::kKeyword, "k"},     {TokenKind::kComment, "cm"},
      {TokenKind::kLineComment, "c1"}, {TokenKind::kDirective, "cp"}, {TokenKind::kString, "s1"},
      {TokenKind::kCharCode, "sc"},  {TokenKind::kInteger, "mi"},    {TokenKind::kFloat, "mf"},
      {TokenKind::kHex, "mh"},       {TokenKind::kBinary, "mb"},     {TokenKind::kOctal, "mo"},
      {TokenKind::kAsm, "x"}, {TokenKind::kInactive, "off"}};
  // An enum class has no stream output of its own, so the kind is cast to its number for the
  // failure message. A new TokenKind needs a row in the table above to be covered.
  for (const auto& [kind, name] : names) EXPECT_EQ(TokenClass(kind), name) << static_cast<int>(kind);
}

// Beyond letter case, the rows fix where a word begins and ends. Digits, "_" and bytes from 0x80
// belong to the word, so "end2", "_end" and "ÄndernBegin" hold no keyword, and "&" in front turns
// a reserved word into a name. Self, True and Exit are ordinary identifiers and stay text.
TEST(PascalLexer, ReservedWordsAreKeywordsInAnyCase) {
  ExpectRows({
      {"begin end", "k:begin| |k:end"},
      {"BEGIN End.", "k:BEGIN| |k:End|."},
      {"finalization", "k:finalization"},
      {"resourcestring S = 'x';", "k:resourcestring| S = |s1:'x'|;"},
      {"class operator Add(const A, B: T): T;",
       "k:class| |k:operator| Add(|k:const| A, B: T): T;"},
      {"if a and not b then x := y div 2 shl 1",
       "k:if| a |k:and| |k:not| b |k:then| x := y |k:div| |mi:2| |k:shl| |mi:1"},
      {"Self := True; Exit;", "Self := True; Exit;"},
      {"ends := endx + xend;", "ends := endx + xend;"},
      {"end2 := _end;", "end2 := _end;"},
      {"Größe := 1;", "Größe := |mi:1|;"},
      {"x := ÄndernBegin;", "x := ÄndernBegin;"},
      {"&begin := &End + 1;", "&begin := &End + |mi:1|;"},
      {"uses Foo in 'foo.pas';", "k:uses| Foo |k:in| |s1:'foo.pas'|;"},
  });
}

// A number takes a character only if what follows makes it valid; otherwise the rest is lexed
// anew. In "1..10" the first dot is followed by another dot, so it starts no fraction and the
// result is 1, "..", 10. "1e" has no digit after the e and "1_" none after the underscore, so both
// stop at the integer 1. A prefix without a digit of its own base stays text: "%2" gives "%" and
// the integer 2, "&8" gives "&" and 8.
TEST(PascalLexer, NumbersByTheirBase) {
  ExpectRows({
      {"123", "mi:123"},
      {"1_000", "mi:1_000"},
      {"1.5", "mf:1.5"},
      {"x := 1.5e-3;", "x := |mf:1.5e-3|;"},
      {"1e10", "mf:1e10"},
      {"2.0E+5", "mf:2.0E+5"},
      {"1..10", "mi:1|..|mi:10"},
      {"1.5.3", "mf:1.5|.|mi:3"},
      {"1e", "mi:1|e"},
      {"1_", "mi:1|_"},
      {"$FF", "mh:$FF"},
      {"$ff_ff", "mh:$ff_ff"},
      {"$FF_FF;", "mh:$FF_FF|;"},
      {"$G", "$G"},
      {"%1010", "mb:%1010"},
      {"%1010_0101", "mb:%1010_0101"},
      {"%2", "%|mi:2"},
      {"&17", "mo:&17"},
      {"&8", "&|mi:8"},
      {"x2 := 2x;", "x2 := |mi:2|x;"},
  });
}

// A doubled quote inside a string stands for one quote, so in "'a''' + 'b'" the first string is
// 'a''' with the third quote of the run closing it. An unclosed string ends with its line. Three
// quotes with text behind them, as in "'''x", are an ordinary unclosed string; only a run with
// nothing but blanks after it can open a multi-line one. Adjacent codes such as #13#10 form one
// token, and a # without a valid digit stays text.
TEST(PascalLexer, StringsAndCharacterCodes) {
  ExpectRows({
      {"x := 'a'#13'b';", "x := |s1:'a'|sc:#13|s1:'b'|;"},
      {"#13#10", "sc:#13#10"},
      {"#$0D#10", "sc:#$0D#10"},
      {"#%1010 #&17", "sc:#%1010| |sc:#&17"},
      {"# #$ #x", "# #$ #x"},
      {"'it''s'", "s1:'it''s'"},
      {"s := 'x''''y';", "s := |s1:'x''''y'|;"},
      {"AnsiChar('''')", "AnsiChar(|s1:''''|)"},
      {"''''", "s1:''''"},
      {"s := 'a''' + 'b'", "s := |s1:'a'''| + |s1:'b'"},
      {"s := 'abc'''", "s := |s1:'abc'''"},
      {"s := '''x", "s := |s1:'''x"},
      {"s := ''", "s := |s1:''"},
      {"s := 'open to the end", "s := |s1:'open to the end"},
      {"t := 'a//b'; // c", "t := |s1:'a//b'|; |c1:// c"},
      {"t := '{ no comment }';", "t := |s1:'{ no comment }'|;"},
      {"t := \"abc\";", "t := \"abc\";"},
      {"'abc'begin", "s1:'abc'|k:begin"},
  });
}

TEST(PascalLexer, CommentsAndDirectives) {
  ExpectRows({
      {"{ c } x", "cm:{ c }| x"},
      {"(* c *) x", "cm:(* c *)| x"},
      {"x := 1; // c", "x := |mi:1|; |c1:// c"},
      {"x // (* no", "x |c1:// (* no"},
      {"(*) x", "cm:(*) x"},
      {"(*) x *) y", "cm:(*) x *)| y"},
      {"*) x } y", "*) x } y"},
      {"{a}{b}(*c*)", "cm:{a}{b}(*c*)"},
      {"{$I x}", "cp:{$I x}"},
      {"{ $I x }", "cm:{ $I x }"},
      {"(*$R+*) x", "cp:(*$R+*)| x"},
      {"{$IFDEF A}{ c }", "cp:{$IFDEF A}|cm:{ c }"},
      {"(* {$I x} *)", "cm:(* {$I x} *)"},
      {"{ see {$I x} }", "cm:{ see {$I x}| }"},
      {"{ a { b } c }", "cm:{ a { b }| c }"},
      {"(* a (* b *) c *)", "cm:(* a (* b *)| c *)"},
      {"{ (* } x", "cm:{ (* }| x"},
      {"(* } *) x", "cm:(* } *)| x"},
      {"{ don't }", "cm:{ don't }"},
      {"x := 1 / 2", "x := |mi:1| / |mi:2"},
  });
}

// Specifier words count only between property and its ";", and a word right after read or write is
// that specifier's argument: in "read Index write Write" both Index and the last Write stay names.
// Semicolons inside the index brackets do not end the property. After its ";" default still acts,
// but Write(X) there is a call again.
TEST(PascalLexer, PropertySpecifiersActOnlyInAProperty) {
  ExpectRows({
      {"property P: Integer read FP;", "k:property| P: Integer |k:read| FP;"},
      {"Read := 1;", "Read := |mi:1|;"},
      {"property Foo: Integer read FFoo write SetFoo default 0;",
       "k:property| Foo: Integer |k:read| FFoo |k:write| SetFoo |k:default| |mi:0|;"},
      {"property P[A: Integer; B: Integer]: Integer read GetP;",
       "k:property| P[A: Integer; B: Integer]: Integer |k:read| GetP;"},
      {"property Items[Index: Integer]: string read GetItem; default;",
       "k:property| Items[Index: Integer]: |k:string| |k:read| GetItem; |k:default|;"},
      {"property Left: Integer index 0 read GetCoord stored False;",
       "k:property| Left: Integer |k:index| |mi:0| |k:read| GetCoord |k:stored| False;"},
      {"property X: Integer read Index write Write;",
       "k:property| X: Integer |k:read| Index |k:write| Write;"},
      {"property Stored;", "k:property| Stored;"},
      {"property Intf: IFoo read FIntf implements IFoo;",
       "k:property| Intf: IFoo |k:read| FIntf |k:implements| IFoo;"},
      {"property V: Integer readonly dispid 3;", "k:property| V: Integer |k:readonly| |k:dispid| |mi:3|;"},
      {"property B: Boolean read FB nodefault;", "k:property| B: Boolean |k:read| FB |k:nodefault|;"},
      {"property N: Name read FN;", "k:property| N: Name |k:read| FN;"},
      {"property X: Integer read FX; Write(X);", "k:property| X: Integer |k:read| FX; Write(X);"},
      {"Write(x); Read(y); stored := default;", "Write(x); Read(y); stored := default;"},
  });
}

// A ";" ends the heading and opens a zone in which directive words act. The first word that is no
// directive closes it: in "procedure A; B; stdcall;" the B makes stdcall a plain name. begin
// closes it as well, which keeps calls such as Write(x) and Message(x) unmarked. Parameter names
// inside the parentheses, like Index and Name, are never directives, while after the result type a
// directive may come without a ";" before it, as in "PChar cdecl".
TEST(PascalLexer, RoutineDirectivesActAfterAHeading) {
  ExpectRows({
      {"procedure X; overload;", "k:procedure| X; |k:overload|;"},
      {"overload := 1;", "overload := |mi:1|;"},
      {"function F(A: Integer): Integer; overload; virtual; abstract;",
       "k:function| F(A: Integer): Integer; |k:overload|; |k:virtual|; |k:abstract|;"},
      {"procedure Foo; external 'x.dll' name 'Y';",
       "k:procedure| Foo; |k:external| |s1:'x.dll'| |k:name| |s1:'Y'|;"},
      {"procedure WMPaint(var Msg: TMessage); message WM_PAINT;",
       "k:procedure| WMPaint(|k:var| Msg: TMessage); |k:message| WM_PAINT;"},
      {"procedure WMX(var M); message Index;", "k:procedure| WMX(|k:var| M); |k:message| Index;"},
      {"message: Integer;", "message: Integer;"},
      {"procedure Old; deprecated 'use New';", "k:procedure| Old; |k:deprecated| |s1:'use New'|;"},
      {"constructor Create; override;", "k:constructor| Create; |k:override|;"},
      {"destructor Destroy; override; final;", "k:destructor| Destroy; |k:override|; |k:final|;"},
      {"function F: Integer; inline; static;", "k:function| F: Integer; |k:inline|; |k:static|;"},
      {"TProc = procedure of object; stdcall;",
       "TProc = |k:procedure| |k:of| |k:object|; |k:stdcall|;"},
      {"TF = function(X: Integer): Integer stdcall;",
       "TF = |k:function|(X: Integer): Integer |k:stdcall|;"},
      {"TG = function: PChar cdecl;", "TG = |k:function|: PChar |k:cdecl|;"},
      {"procedure P(Index: Integer; Name: string; Default: Boolean);",
       "k:procedure| P(Index: Integer; Name: |k:string|; Default: Boolean);"},
      {"procedure A; B; stdcall;", "k:procedure| A; B; stdcall;"},
      {"procedure P; begin Read; Write(x) end;",
       "k:procedure| P; |k:begin| Read; Write(x) |k:end|;"},
      {"DoIt(procedure begin Write(x); end);",
       "DoIt(|k:procedure| |k:begin| Write(x); |k:end|);"},
      {"DoIt(procedure begin end); Message(x);", "DoIt(|k:procedure| |k:begin| |k:end|); Message(x);"},
      {"Far.X := Near; Cdecl(1);", "Far.X := Near; Cdecl(|mi:1|);"},
      {"exports Foo name 'Bar', Name index 3;",
       "k:exports| Foo |k:name| |s1:'Bar'|, Name |k:index| |mi:3|;"},
      {"procedure P; public name 'P';", "k:procedure| P; |k:public| |k:name| |s1:'P'|;"},
      {"procedure P; alias: 'Q';", "k:procedure| P; |k:alias|: |s1:'Q'|;"},
      {"procedure P; cdecl; public; assembler;",
       "k:procedure| P; |k:cdecl|; |k:public|; |k:assembler|;"},
      {"procedure P; [public, alias: 'Q']; inline;",
       "k:procedure| P; [|k:public|, |k:alias|: |s1:'Q'|]; |k:inline|;"},
      {"Q: procedure; stdcall = nil;", "Q: |k:procedure|; |k:stdcall| = |k:nil|;"},
      {"procedure P; X := [Index, Name];", "k:procedure| P; X := [Index, Name];"},
  });
}

// After the ";" of a variable the same word can be a directive or the name of the next variable.
// "cvar;" acts, but in "Name: string; alias: string; Read: Boolean" each word heads a new
// declaration and stays text. begin ends the declarations, so Deprecated and External are names in
// the statements after it.
TEST(PascalLexer, DeclarationDirectivesActAfterTheirDeclaration) {
  ExpectRows({
      {"var X: Integer; cvar; external;", "k:var| X: Integer; |k:cvar|; |k:external|;"},
      {"var V: PChar cvar;", "k:var| V: PChar |k:cvar|;"},
      {"var K: Byte = $68; public name 'K';", "k:var| K: Byte = |mh:$68|; |k:public| |k:name| |s1:'K'|;"},
      {"var X: Integer; Name: string; alias: string; Read: Boolean;",
       "k:var| X: Integer; Name: |k:string|; alias: |k:string|; Read: Boolean;"},
      {"var R: DWord absolute $FFFF0000;", "k:var| R: DWord |k:absolute| |mh:$FFFF0000|;"},
      {"var W: TRegs absolute (Base + $2C00);", "k:var| W: TRegs |k:absolute| (Base + |mh:$2C00|);"},
      {"const C = 1 deprecated 'why';", "k:const| C = |mi:1| |k:deprecated| |s1:'why'|;"},
      {"type PB = ^B; far;", "k:type| PB = ^B; |k:far|;"},
      {"type T = objcprotocol external name 'P';",
       "k:type| T = |k:objcprotocol| |k:external| |k:name| |s1:'P'|;"},
      {"type T = objcclass external (NSObject)", "k:type| T = |k:objcclass| |k:external| (NSObject)"},
      {"uses Platform; begin Deprecated; x := External; end.",
       "k:uses| Platform; |k:begin| Deprecated; x := External; |k:end|."},
  });
  // A var or const inside begin ... end is a statement, so its ";" must not open a directive zone;
  // if it did, the calls Message(I) and Name(C) on the lines after it would be marked as keywords.
  ExpectLinesEach({
      {"inline variables open no zone",
       {"var A: Integer;", "begin", "  var I := 0;", "  Message(I);", "  const C = 1;", "  Name(C);", "end;"},
       {"k:var| A: Integer;", "k:begin", "  |k:var| I := |mi:0|;", "  Message(I);", "  |k:const| C = |mi:1|;",
        "  Name(C);", "k:end|;"}},
      {"statements after the declarations open none",
       {"var A: Integer;", "procedure P;", "begin", "  A := 1;", "  Message(A);", "end;"},
       {"k:var| A: Integer;", "k:procedure| P;", "k:begin", "  A := |mi:1|;", "  Message(A);", "k:end|;"}},
  });
}

// These words act by their neighbours. sealed, abstract and helper need class or record before
// them, private and protected may follow strict or stand first on the line, and deprecated may
// follow end. The same words in expressions or as call statements stay text, and so does "Private
// := 1", even though it starts its line. Reference before "to 10" is a loop bound, so only "to" is
// marked there.
TEST(PascalLexer, ClassAndTypeHeaderWords) {
  ExpectRows({
      {"TFoo = class sealed(TBar)", "TFoo = |k:class| |k:sealed|(TBar)"},
      {"TFoo = class abstract", "TFoo = |k:class| |k:abstract"},
      {"TH = record helper for TRec", "TH = |k:record| |k:helper| |k:for| TRec"},
      {"TH = class helper for TObject", "TH = |k:class| |k:helper| |k:for| TObject"},
      {"TProc = reference to procedure;", "TProc = |k:reference| |k:to| |k:procedure|;"},
      {"for I := Reference to 10 do", "k:for| I := Reference |k:to| |mi:10| |k:do"},
      {"strict private", "k:strict| |k:private"},
      {"  strict protected", "  |k:strict| |k:protected"},
      {"  private", "  |k:private"},
      {"  published { comment }", "  |k:published| |cm:{ comment }"},
      {"x := Private + Public;", "x := Private + Public;"},
      {"Private := 1;", "Private := |mi:1|;"},
      {"strict := sealed + helper;", "strict := sealed + helper;"},
      {"Sealed; Helper; Abstract;", "Sealed; Helper; Abstract;"},
      {"end deprecated;", "k:end| |k:deprecated|;"},
      {"X: Byte absolute Y;", "X: Byte |k:absolute| Y;"},
      {"absolute := platform;", "absolute := platform;"},
      {"generic TList<T> = class", "k:generic| TList<T> = |k:class"},
      {"TI = specialize TList<Integer>;", "TI = |k:specialize| TList<Integer>;"},
      {"package Pack;", "k:package| Pack;"},
      {"requires", "k:requires"},
      {"if List.Contains(x) then Contains(y);", "k:if| List.Contains(x) |k:then| Contains(y);"},
  });
}

// Words Free Pascal 3.2 and Delphi 12 read as keywords only where they
// stand for one, each where it does and where it does not.
TEST(PascalLexer, WordsAreKeywordsWhereTheCompilersReadThemSo) {
  // Many rows open with var, type or begin because the reading depends on the surroundings: at is
  // a keyword after raise E but a variable in "at := 1", and otherwise acts in a case but not in a
  // var list. For the caret, what stands before it decides: after a string, ":=", "[" or "," it
  // starts a character code, so 'a'^M^J gives one code token; after a name it dereferences, and in
  // "PB = ^B" it makes a pointer type.
  ExpectRows({
      // A set property's default.
      {"property S: TSet read FS default [a1];", "k:property| S: TSet |k:read| FS |k:default| [a1];"},
      // out and on: reserved by neither compiler.
      {"var out, on: Integer;", "k:var| out, on: Integer;"},
      {"procedure P(out X: Integer; constref Y: Integer);",
       "k:procedure| P(|k:out| X: Integer; |k:constref| Y: Integer);"},
      {"begin try except on E: Exception do Halt; end; end;",
       "k:begin| |k:try| |k:except| |k:on| E: Exception |k:do| Halt; |k:end|; |k:end|;"},
      {"begin x := on + out; end;", "k:begin| x := on + out; |k:end|;"},
      // The variable after absolute is a name, whatever its name.
      {"var X: Integer absolute Name;", "k:var| X: Integer |k:absolute| Name;"},
      {"var M: Integer absolute Message;", "k:var| M: Integer |k:absolute| Message;"},
      {"var Y: record end absolute X;", "k:var| Y: |k:record| |k:end| |k:absolute| X;"},
      // Free Pascal's words.
      {"TB = bitpacked record x: Boolean; end;", "TB = |k:bitpacked| |k:record| x: Boolean; |k:end|;"},
      {"TA = bitpacked array[0..7] of Boolean;", "TA = |k:bitpacked| |k:array|[|mi:0|..|mi:7|] |k:of| Boolean;"},
      {"begin case A of 1: ; otherwise Halt; end; end;",
       "k:begin| |k:case| A |k:of| |mi:1|: ; |k:otherwise| Halt; |k:end|; |k:end|;"},
      {"var otherwise, bitpacked: Integer;", "k:var| otherwise, bitpacked: Integer;"},
      {"TP = procedure is nested;", "TP = |k:procedure| |k:is| |k:nested|;"},
      {"TH = type helper for Integer end;", "TH = |k:type| |k:helper| |k:for| Integer |k:end|;"},
      {"procedure fpc_x; compilerproc;", "k:procedure| fpc_x; |k:compilerproc|;"},
      {"procedure Y; internproc;", "k:procedure| Y; |k:internproc|;"},
      {"procedure R; rtlproc;", "k:procedure| R; |k:rtlproc|;"},
      {"function Swap(X: Word): Word; [internconst:fpc_in_const_swap_word];",
       "k:function| Swap(X: Word): Word; [|k:internconst|:fpc_in_const_swap_word];"},
      {"procedure S; syscall 12;", "k:procedure| S; |k:syscall| |mi:12|;"},
      {"procedure U; unimplemented;", "k:procedure| U; |k:unimplemented|;"},
      {"const C = 1 unimplemented;", "k:const| C = |mi:1| |k:unimplemented|;"},
      {"begin raise E at Addr; end;", "k:begin| |k:raise| E |k:at| Addr; |k:end|;"},
      {"begin raise E.Create('x') at Get(1), Frame; end;",
       "k:begin| |k:raise| E.Create(|s1:'x'|) |k:at| Get(|mi:1|), Frame; |k:end|;"},
      {"begin at := 1; Halt(at); end;", "k:begin| at := |mi:1|; Halt(at); |k:end|;"},
      // A visibility word right after the class word.
      {"TX = class public b: Integer; end;", "TX = |k:class| |k:public| b: Integer; |k:end|;"},
      // Directives without the ";" before them, which Free Pascal takes.
      {"procedure V(B: array of Integer = []) virtual;",
       "k:procedure| V(B: |k:array| |k:of| Integer = []) |k:virtual|;"},
      {"function cf(c: Pointer): Pointer cdecl external 'lib';",
       "k:function| cf(c: Pointer): Pointer |k:cdecl| |k:external| |s1:'lib'|;"},
      {"function F: Integer; begin Virtual(1); end;", "k:function| F: Integer; |k:begin| Virtual(|mi:1|); |k:end|;"},
      // Control characters.
      {"S := 'a'^M^J;", "S := |s1:'a'|sc:^M^J|;"},
      {"C := ^M; D := [^A, ^Z];", "C := |sc:^M|; D := [|sc:^A|, |sc:^Z|];"},
      {"P^.Next := P^^.X; Q := P^;", "P^.Next := P^^.X; Q := P^;"},
      {"type PMyInt = ^Integer; PB = ^B;", "k:type| PMyInt = ^Integer; PB = ^B;"},
  });
}

// Inside an assembler block Pascal's reserved words lose their meaning, so "and" and "xor" stay in
// the assembler text. Only a free-standing end in any case closes it: an end in single or double
// quotes or in a label such as @@end does not. What follows the closing end is lexed as Pascal
// again.
TEST(PascalLexer, AssemblerIsMarkedUntilItsEnd) {
  ExpectRows({
      {"asm and eax, 1; xor eax, eax end;", "k:asm|x: and eax, 1; xor eax, eax |k:end|;"},
      {"asm mov eax, 1 { c } end", "k:asm|x: mov eax, 1 |cm:{ c }|x: |k:end"},
      {"asm db 'end {', \"end\" end", "k:asm|x: db 'end {', \"end\" |k:end"},
      {"asm jmp @@end; @@end: END", "k:asm|x: jmp @@end; @@end: |k:END"},
  });
  // Comments and directives keep their own kinds and split the assembler text around them. An end
  // inside a comment that runs over a line does not close the block: after "{ a" and " end }" the
  // word nop is still assembler.
  ExpectLinesEach({
      {"block over lines",
       {"asm", "  mov eax, 1 { c }", "  and eax, ebx // x", "  (* y *) @@end:", "end;", "x := a and b;"},
       {"k:asm", "x:  mov eax, 1 |cm:{ c }", "x:  and eax, ebx |c1:// x", "x:  |cm:(* y *)|x: @@end:",
        "k:end|;", "x := a |k:and| b;"}},
      {"indented end", {"begin asm", "  xor eax, eax", "  end;"},
       {"k:begin| |k:asm", "x:  xor eax, eax", "x:  |k:end|;"}},
      {"comment across lines inside asm", {"asm { a", " end } nop", "end"},
       {"k:asm|x: |cm:{ a", "cm: end }|x: nop", "k:end"}},
      {"directive inside asm", {"asm", "{$IFDEF CPU64} mov rax, 1 {$ENDIF}", "end"},
       {"k:asm", "cp:{$IFDEF CPU64}|x: mov rax, 1 |cp:{$ENDIF}", "k:end"}},
  });
}

// A multi-line string opens with an odd run of at least three quotes that has only blanks up to
// the line's end, and a line starting, after blanks, with a run of the same length closes it.
// Opened by five quotes, it passes over a line of three. Four quotes are a complete one-line
// string holding one quote. While it is open, comment signs and single quotes are content, and an
// empty line gives no token yet leaves it open.
TEST(PascalLexer, MultiLineStrings) {
  ExpectLinesEach({
      {"three quotes",
       {"s := '''", "  line one", "", "  it's {not} a // comment", "  ''';", "x := 1;"},
       {"s := |s1:'''", "s1:  line one", "", "s1:  it's {not} a // comment", "s1:  '''|;",
        "x := |mi:1|;"}},
      {"blanks after the opener", {"s := '''  \t", "a", "'''"}, {"s := |s1:'''  \t", "s1:a", "s1:'''"}},
      {"five quotes hold three", {"s := '''''", "'''", "''''' + 'x';"},
       {"s := |s1:'''''", "s1:'''", "s1:'''''| + |s1:'x'|;"}},
      {"a shorter run does not close", {"'''", "''", "'''"}, {"s1:'''", "s1:''", "s1:'''"}},
      {"an even run opens none", {"s := ''''", "begin"}, {"s := |s1:''''", "k:begin"}},
      {"quotes inside a one-line string open none", {"s := 'a'''", "begin"}, {"s := |s1:'a'''", "k:begin"}},
      {"doubled quotes before the line end open none", {"s := 'a''''", "begin"}, {"s := |s1:'a''''", "k:begin"}},
      {"text after the run opens none", {"s := ''' x", "begin"}, {"s := |s1:''' x", "k:begin"}},
      {"in a comment opens none", {"{ ''' }", "begin"}, {"cm:{ ''' }", "k:begin"}},
  });
}

// Comments, directives and the declaration context carry over to the next line; one-line strings
// and // comments do not. In the property case the ";" sits inside a // comment, so it does not
// end the property and read on the next line still acts. In the heading case Index stays a
// parameter name because the parenthesis opened on the line before is still counted.
TEST(PascalLexer, CommentsAndDirectivesAcrossLines) {
  ExpectLinesEach({
      {"brace comment", {"x { a", "b begin", "} y"}, {"x |cm:{ a", "cm:b begin", "cm:}| y"}},
      {"paren comment", {"(* a", "", "*) begin"}, {"cm:(* a", "", "cm:*)| |k:begin"}},
      {"paren comment opened by (*)", {"(*)", ") still *) x"}, {"cm:(*)", "cm:) still *)| x"}},
      {"directive", {"{$IFDEF", " X} y"}, {"cp:{$IFDEF", "cp: X}| y"}},
      {"paren directive", {"(*$R", "+*)"}, {"cp:(*$R", "cp:+*)"}},
      {"a string does not carry over", {"s := 'abc", "begin"}, {"s := |s1:'abc", "k:begin"}},
      {"a line comment does not carry over", {"// a {", "begin"}, {"c1:// a {", "k:begin"}},
      {"property across lines",
       {"property Q: Integer // c;", "  read FQ", "  write FQ; default;", "Write(x);"},
       {"k:property| Q: Integer |c1:// c;", "  |k:read| FQ", "  |k:write| FQ; |k:default|;", "Write(x);"}},
      {"heading and zone across lines",
       {"function F(A: Integer;", "  Index: Integer): Boolean;", "  overload;", "  stdcall;", "var",
        "  Name: string;"},
       {"k:function| F(A: Integer;", "  Index: Integer): Boolean;", "  |k:overload|;", "  |k:stdcall|;",
        "k:var", "  Name: |k:string|;"}},
  });
}

// With nesting on, "{ a { b } c }" goes to depth 1 and 2, back to 1 at the first brace and to 0 at
// the last, so it is one comment. Only openers of the comment's own form count: "{ (* } z" still
// ends at its brace. The mode directive must be a real one; inside a comment it changes nothing. A
// modeswitch touches nesting only through nestedcomments, where "-" turns it off and "on" or no
// suffix turns it on.
TEST(PascalLexer, CommentsNestOnlyAfterAnFpcMode) {
  ExpectLinesEach({
      {"not before the mode", {"{ a { b } c }", "{$mode objfpc}", "{ a { b } c } x"},
       {"cm:{ a { b }| c }", "cp:{$mode objfpc}", "cm:{ a { b } c }| x"}},
      {"any case, blanks, paren comments",
       {"{$MODE  ObjFPC }", "(* a (* b *) c *) x", "(* { *) y", "{ (* } z"},
       {"cp:{$MODE  ObjFPC }", "cm:(* a (* b *) c *)| x", "cm:(* { *)| y", "cm:{ (* }| z"}},
      {"fpc mode, nesting across lines", {"(*$mode fpc*)", "{ a {", "} still", "} x"},
       {"cp:(*$mode fpc*)", "cm:{ a {", "cm:} still", "cm:}| x"}},
      {"another mode turns it off", {"{$mode objfpc}", "{$mode delphi}", "{ a { b } c }"},
       {"cp:{$mode objfpc}", "cp:{$mode delphi}", "cm:{ a { b }| c }"}},
      {"directives do not nest", {"{$mode objfpc}", "{$define X} { a }"},
       {"cp:{$mode objfpc}", "cp:{$define X}| |cm:{ a }"}},
      {"a mode in a comment is no mode", {"{ {$mode objfpc} }", "{ a { b } c }"},
       {"cm:{ {$mode objfpc}| }", "cm:{ a { b }| c }"}},
      {"modeswitch is no mode", {"{$modeswitch objfpc}", "{ a { b } c }"},
       {"cp:{$modeswitch objfpc}", "cm:{ a { b }| c }"}},
      {"but the nestedcomments modeswitch nests them", {"{$modeswitch nestedcomments}", "{ a { b } c }"},
       {"cp:{$modeswitch nestedcomments}", "cm:{ a { b } c }"}},
      {"and turns nesting off again", {"{$mode objfpc}", "{$MODESWITCH NestedComments-}", "{ a { b } c }",
                                      "{$modeswitch nestedcomments on}", "{ a { b } c }"},
       {"cp:{$mode objfpc}", "cp:{$MODESWITCH NestedComments-}", "cm:{ a { b }| c }",
        "cp:{$modeswitch nestedcomments on}", "cm:{ a { b } c }"}},
  });
}

// The mode a source starts in (its compiler's, or its includer's) holds
// until the source names one; Reset goes back to it.
// A parameter's mode at a line's end, its name on the next line.
TEST(PascalLexer, OutAtALinesEndStillMarksAParameter) {
  // Lex hands back the tokens of a line before it is given the next one, so for a word that ends
  // its line the deciding name isn't available. Inside a parameter list out, and after except on,
  // must therefore be marked from the context alone.
  ExpectLinesEach({
      {"out, then the name", {"procedure P(const A: Integer; out", "  B: Integer);"},
       {"k:procedure| P(|k:const| A: Integer; |k:out", "  B: Integer);"}},
      {"on, then the exception", {"begin try except on", "  E: Exception do Halt; end; end;"},
       {"k:begin| |k:try| |k:except| |k:on", "  E: Exception |k:do| Halt; |k:end|; |k:end|;"}},
  });
}

TEST(PascalLexer, TheStartModeHoldsUntilTheSourceNamesOne) {
  // Pairs a start mode with the lines to lex in it; the mode has to be set before the first line,
  // which a plain LinesCase cannot express.
  struct ModeCase {
    PascalMode start;
    LinesCase row;
  };
  const std::vector<ModeCase> cases = {
      {PascalMode::kFpc, {"fpc: comments nest from the first line", {"{ a { b } c } x"}, {"cm:{ a { b } c }| x"}}},
      {PascalMode::kObjfpc, {"objfpc too, paren comments", {"(* a (* b *) c *) x"}, {"cm:(* a (* b *) c *)| x"}}},
      {PascalMode::kDelphi, {"delphi: they do not", {"{ a { b } c } x"}, {"cm:{ a { b }| c } x"}}},
      {PascalMode::kTp, {"tp neither", {"{ a { b } c } x"}, {"cm:{ a { b }| c } x"}}},
      {PascalMode::kFpc,
       {"the source's own mode wins from where it stands", {"{ a { b } }", "{$mode delphi}", "{ a { b } c }"},
        {"cm:{ a { b } }", "cp:{$mode delphi}", "cm:{ a { b }| c }"}}},
      {PascalMode::kDelphi,
       {"operator: a name in Delphi's modes, class operator a keyword",
        {"operator := 1;", "class operator Add(A, B: T): T;"},
        {"operator := |mi:1|;", "k:class| |k:operator| Add(A, B: T): T;"}}},
      {PascalMode::kObjfpc,
       {"operator: reserved in Free Pascal's", {"operator + (A, B: T) R: T;"}, {"k:operator| + (A, B: T) R: T;"}}},
      {PascalMode::kDelphi,
       {"{$mode objfpc} reserves it", {"{$mode objfpc}", "operator + (A, B: T) R: T;"},
        {"cp:{$mode objfpc}", "k:operator| + (A, B: T) R: T;"}}},
  };
  for (const ModeCase& c : cases) {
    PascalLexer lexer;
    lexer.SetStartMode(c.start);
    // SetStartMode by itself does not change the running mode; it takes effect at a Reset, so the
    // new lexer needs this call before its first line.
    lexer.Reset();
    ExpectLines(lexer, c.row);
    // Reset goes back to the start mode, not to what the source named.
    lexer.Reset();
    // The rows that name a mode of their own make this second run matter. The fpc row ends in
    // delphi mode, yet its first line "{ a { b } }" must again come out as one nested comment; had
    // Reset kept delphi, the comment would end at the first brace.
    ExpectLines(lexer, c.row);
  }
  PascalLexer lexer;
  lexer.SetStartMode(PascalMode::kDelphi);
  lexer.Reset();
  // No Reset follows here, as SwitchMode acts at once and a Reset would return to the Delphi start
  // mode set above.
  lexer.SwitchMode(PascalMode::kObjfpc);  // an included file's {$mode}, for the lines after it
  ExpectLines(lexer, {"switched between lines", {"{ a { b } c } x"}, {"cm:{ a { b } c }| x"}});
  PascalMode mode;
  // mode starts without a value, so the order within the condition matters: && reads it only after
  // ModeNamed has returned true and filled it in.
  EXPECT_TRUE(ModeNamed("ObjFPC", mode) && mode == PascalMode::kObjfpc);
  EXPECT_TRUE(ModeNamed("delphiunicode", mode) && mode == PascalMode::kDelphi);
  EXPECT_FALSE(ModeNamed("objpas", mode));
}

TEST(PascalLexer, ResetClearsEverything) {
  // before leaves something open, and after holds lines that would render differently if it
  // survived the Reset. After "asm", for instance, the word "and" would be assembler text, and
  // after "procedure X;" the word "overload" would be a keyword.
  struct ResetCase {
    const char* name;
    std::vector<std::string> before;  // lexed, then Reset()
    LinesCase after;
  };
  const std::vector<ResetCase> cases = {
      {"open comment", {"{ open"}, {"", {"x := 1; }"}, {"x := |mi:1|; }"}}},
      {"open directive", {"(*$IFDEF"}, {"", {"x *)"}, {"x *)"}}},
      {"multi-line string", {"s := '''"}, {"", {"begin"}, {"k:begin"}}},
      {"assembler", {"asm"}, {"", {"and"}, {"k:and"}}},
      {"directive zone", {"procedure X;"}, {"", {"overload;"}, {"overload;"}}},
      {"property", {"property P: Integer"}, {"", {"read;"}, {"read;"}}},
      {"nesting mode", {"{$mode objfpc}"}, {"", {"{ a { b } c }"}, {"cm:{ a { b }| c }"}}},
      {"nested comment depth", {"{$mode objfpc}", "{ a {"}, {"", {"} b } c"}, {"} b } c"}}},
      {"parenthesis depth", {"Foo((("}, {"", {"procedure X; stdcall;"}, {"k:procedure| X; |k:stdcall|;"}}},
  };
  for (const ResetCase& row : cases) {
    PascalLexer lexer;
    std::vector<Token> tokens;
    // The tokens of these lines pile up unread; only the state they leave in the lexer matters.
    for (const std::string& line : row.before) lexer.Lex(line, tokens);
    lexer.Reset();
    // The row is const and its inner name is left empty in the table, so the copy takes the outer
    // name, which is what a failure message prints.
    LinesCase after = row.after;
    after.name = row.name;
    ExpectLines(lexer, after);
  }
}

TEST(PascalLexer, AppendsAfterTheCallersTokens) {
  PascalLexer lexer;
  // The caller's token has the same kind as the one "abc" produces. Merging neighbours must stop
  // at the start of the call, so the result is two equal tokens and not one of length 6. The empty
  // line afterwards adds nothing.
  std::vector<Token> tokens = {{TokenKind::kText, 0, 3}};
  lexer.Lex("abc", tokens);
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[1], (Token{TokenKind::kText, 0, 3}));
  lexer.Lex("", tokens);
  EXPECT_EQ(tokens.size(), 2u);
}

// The tokens cover line in order with no gap, no empty token and no two
// neighbours of one kind.
::testing::AssertionResult CoversExactly(const std::string& line, const std::vector<Token>& tokens) {
  // at is the sum of the lengths so far, and the next token must begin exactly there, which rules
  // out gaps and overlaps alike. The closing comparison catches tokens that stop short of the line
  // or run past it. An empty line with no tokens passes, since both sides are 0. Callers stream
  // the line's number after the result, because the message here names only the token.
  std::size_t at = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].begin != at) {
      return ::testing::AssertionFailure()
             << "token " << i << " starts at " << tokens[i].begin << ", not " << at;
    }
    if (tokens[i].length == 0) return ::testing::AssertionFailure() << "token " << i << " is empty";
    if (i > 0 && tokens[i].kind == tokens[i - 1].kind) {
      return ::testing::AssertionFailure() << "tokens " << i - 1 << " and " << i << " have one kind";
    }
    at += tokens[i].length;
  }
  if (at != line.size()) {
    return ::testing::AssertionFailure() << "tokens end at " << at << " of " << line.size();
  }
  return ::testing::AssertionSuccess();
}

// For any line, alone or after any other, the tokens cover it in order
// with no gap, no empty token and no two neighbours of one kind.
TEST(PascalLexer, TokensCoverEveryLineExactly) {
  using namespace std::string_literals;
  // Openers, closers and prefixes cut short, bytes that are not valid UTF-8, and long runs of one
  // character. The s suffix keeps zero bytes: "\0"s has length 1, while the bare literal would end
  // at the zero and be empty. The quote runs differ on purpose of parity: 5000 is even and forms a
  // one-line string, while 4999 and a blank opens a multi-line one.
  std::vector<std::string> lines = {
      "",
      " ",
      "'",
      "''",
      "'''",
      "''''",
      "'''''",
      "''' ",
      "'a''",
      "{",
      "}",
      "{$",
      "(*",
      "(*)",
      "*)",
      "(",
      "/",
      "//",
      "#",
      "#$",
      "#%",
      "#&",
      "$",
      "%",
      "&",
      "&&",
      "1.",
      "1e+",
      "1_",
      "._",
      "\"",
      "\x80",
      "\xff\xfe",
      "\xc3",
      "G\xc3\xb6\xc3\x9f\xc3\xa9",
      "\xed\xa0\x80",
      "\0"s,
      "a\0b\0'\0'\0{\0}"s,
      "\t\r\x1a\x7f",
      "{$mode objfpc}",
      "{ { {",
      "} } }",
      "(* (* (*",
      "*) *) *)",
      "asm",
      "end",
      "asm '",
      "asm \"",
      "asm {",
      "asm (*",
      "asm //",
      "@@end",
      "property",
      "procedure",
      "procedure X;",
      "strict",
      "reference",
      "default",
      "class sealed",
      "exports",
      "&begin&end&17&8",
      "#13#10#$0D#%1#&7#",
      "'a'#13'b'#$FF'c'''#''",
      "x:=1;y:=2.5e-3;z:=$FF;w:=%101;v:=&17;",
      std::string(5000, 'a'),
      std::string(5000, '\''),
      std::string(4999, '\'') + " ",
      std::string(5000, '{'),
      std::string(5000, '}'),
      std::string(5000, '('),
      std::string(5000, '*'),
      std::string(5000, ' '),
      std::string(5000, '1'),
      std::string(5000, '#'),
      "(*" + std::string(5000, '*'),
      std::string(3000, '\xc3') + "x",
  };
  // Every line also once more with a prefix and suffix, so that each starts
  // in the middle of something.
  const std::size_t plain = lines.size();
  // The bound is the size from before the loop, since each step makes lines longer. What the
  // suffix does depends on the line: after a blank its quote starts a string that runs to the end,
  // while after a single quote it completes '' and the brace then opens a comment that carries
  // over to the next line.
  for (std::size_t i = 0; i < plain; ++i) lines.push_back("x" + lines[i] + "'{(*");

  std::vector<Token> tokens;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PascalLexer fresh;
    tokens.clear();
    fresh.Lex(lines[i], tokens);
    EXPECT_TRUE(CoversExactly(lines[i], tokens)) << "line " << i << " alone";
  }
  // All lines after each other through one lexer, in two orders, so that
  // each starts in whatever state the others leave behind.
  for (int pass = 0; pass < 2; ++pass) {
    PascalLexer lexer;
    for (std::size_t k = 0; k < lines.size(); ++k) {
      // The second pass runs from the last line to the first, so that a line meets the state left
      // by the one that followed it in the first pass.
      const std::size_t i = pass == 0 ? k : lines.size() - 1 - k;
      tokens.clear();
      lexer.Lex(lines[i], tokens);
      EXPECT_TRUE(CoversExactly(lines[i], tokens)) << "line " << i << " in pass " << pass;
    }
  }
}

// Neighbours of one kind joined, as Lex gives them: slices of a line may
// each end and start with the same kind.
std::vector<Token> Joined(const std::vector<Token>& tokens) {
  // Adds up lengths without looking at begin, so it relies on the tokens being adjacent: text at 0
  // of length 2 and text at 2 of length 1 become text at 0 of length 3.
  std::vector<Token> joined;
  for (const Token& token : tokens) {
    if (!joined.empty() && joined.back().kind == token.kind) {
      joined.back().length += token.length;
    } else {
      joined.push_back(token);
    }
  }
  return joined;
}

TEST(PascalLexer, SlicesOfALineGiveItsTokensAndLeaveTheSameState) {
  // Sources whose lines change the state in every way: each line is lexed
  // whole by one lexer and in slices of a few tokens by another, and the two
  // must agree on every line, the later ones included.
  const std::vector<std::vector<std::string>> sources = {
      {"unit U; {$mode objfpc} { a { nested } still } x := 'a'#13'b' + $FF_FF;",
       "type T = class sealed strict private FMessage: Integer; property P: Integer read FP write SetP; default;",
       "procedure X(A: Integer); overload; stdcall; message WM_X; begin Read := 1; end;",
       "s := '''", "  multi line", "  '''; asm mov eax, 1; and eax, ebx // c", "xor eax, eax end; (* open",
       "still *) y := 1..10; &begin := 1.5e-3;"},
      {"{$I x} { $I x } (*) ( *) x // (* no", "*) end.", ""},
  };
  for (const auto& lines : sources) {
    for (const std::size_t budget : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
      // Both lexers live through all the lines of a source, so state lost at a slice boundary also
      // shows in the lines after it.
      PascalLexer whole;
      PascalLexer sliced;
      for (const std::string& line : lines) {
        std::vector<Token> expected;
        whole.Lex(line, expected);
        std::vector<Token> got;
        std::vector<Token> slice;
        int slices = 0;
        for (bool done = false; !done; ++slices) {
          slice.clear();
          done = sliced.LexSlice(line, slice, budget);
          // The budget is approximate: a slice may go over it by up to two tokens.
          EXPECT_LE(slice.size(), budget + 2) << line;  // about budget each
          got.insert(got.end(), slice.begin(), slice.end());
          // Stops the loop if LexSlice makes no progress and never reports the line as done.
          ASSERT_LT(slices, 1000) << "a line that never ends: " << line;
        }
        EXPECT_EQ(Render(line, Joined(got)), Render(line, expected)) << "budget " << budget;
        // A slice holds at most budget + 2 tokens, so a line with more needs at least two calls:
        // with a budget of 1, four tokens cannot fit in one slice. Shorter lines may be done in
        // one.
        if (expected.size() > budget + 2) {
          EXPECT_GT(slices, 1) << line;
        }
      }
    }
  }
}

TEST(PascalLexer, SlicesGatheredInOneVectorStillReachTheLineEnd) {
  // A caller that keeps every slice's tokens in one vector: each slice must
  // still add its own budget of tokens, not stop at once because the vector
  // already holds that many.
  const std::string line = "    property Width: Integer read FWidth write SetWidth default 40;";
  std::vector<Token> expected;
  PascalLexer().Lex(line, expected);
  for (const std::size_t budget : {std::size_t{1}, std::size_t{3}, std::size_t{9}}) {
    PascalLexer sliced;
    // Never cleared between calls. With a budget of 1 the vector already holds that many tokens
    // when the second call starts, so a budget measured against its total size would stop each
    // later call at once and run into the limit of 1000.
    std::vector<Token> gathered;
    int slices = 0;
    while (!sliced.LexSlice(line, gathered, budget)) ASSERT_LT(++slices, 1000) << "budget " << budget;
    EXPECT_EQ(Render(line, Joined(gathered)), Render(line, expected)) << "budget " << budget;
  }
}

// Lines that put every kind of token at every offset from a 16-byte block
// boundary, and at the line's end (where the padding begins), or cut short
// by it.
std::vector<std::string> BoundaryLines() {
  const std::vector<std::string> pieces = {
      "begin", "BEGIN", "begi", "beginx", "ends", "end", "Resourcestring", "RESOURCESTRINGS",
      "implementation", "dispinterface", "x", "ab", "a_1", "_", "\xc3\xa9t\xc3\xa9", "caf\xc3\xa9",
      "read", "default", "stdcall", "name", "index", "  ", "\t \t", std::string(20, ' '),
      std::string(17, 'q'), "123", "1.5e-3", "1e", "$FF_0", "$", "%101", "&17", "&begin", "#13",
      "#$0D", "'a''b'", "'open", "'''", "{c}", "{$mode objfpc}", "{ open", "(*c*)", "(*$I x*)",
      "(* open", "// rest", ":=", ":", ";", "(", ")", "[", "]", "=", ".", ",", ">", "@", "^"};
  std::vector<std::string> lines;
  for (const std::string& piece : pieces) {
    // The offsets run from 0 to 33, past two full 16-byte blocks. The lead is exactly offset bytes
    // long in either form: 18 gives 18 blanks, 17 gives 16 letters and a blank. Blanks and words
    // take turns so that the piece follows both a long blank run and a long word.
    for (std::size_t offset = 0; offset <= 33; ++offset) {
      // offset bytes before the piece: blanks, or a word and one blank.
      const std::string lead =
          offset % 3 == 0 ? std::string(offset, ' ') : (offset == 1 ? " " : std::string(offset - 1, 'y') + " ");
      // The piece ends the line here, so the padding begins right behind it; next it is followed
      // by more code, and then by itself, which turns "begin" into the longer word "beginbegin"
      // and puts closers or quotes back to back.
      lines.push_back(lead + piece);
      lines.push_back(lead + piece + " x;");
      lines.push_back(lead + piece + piece);
    }
  }
  lines.push_back("}");
  lines.push_back("*)");
  // The brace opens at offset 40 and the first of the 40 closers ends the comment, if none was
  // open before; the other closers are then plain text.
  lines.push_back(std::string(40, 'w') + "{" + std::string(40, '}'));
  return lines;
}

// The fast forms (a padded copy made by Lex, and a caller's own padded
// buffer) give exactly the plain form's tokens, line after line, so the
// state each leaves for the next line is the same too.
TEST(PascalLexer, PaddedAndPlainFormsAgreeAtEveryBlockBoundary) {
  const std::vector<std::string> lines = BoundaryLines();
  // One lexer for each form, all fed the same lines in the same order. They are not reset between
  // lines or passes, so a difference in the state one of them keeps leads to differing tokens
  // further on.
  PascalLexer copied;
  PascalLexer padded;
  PascalLexer plain;
  std::vector<Token> byCopy;
  std::vector<Token> byPadding;
  std::vector<Token> byPlain;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const std::string& line = lines[pass == 0 ? k : lines.size() - 1 - k];
      // Exactly the padding the contract asks for, no more.
      std::vector<char> buffer(line.begin(), line.end());
      // The view passed to LexPadded leaves these zero bytes out of its length. The buffer ends
      // right after them, so a scan that reads further than kLexPadding bytes past the line leaves
      // the buffer.
      buffer.resize(line.size() + kLexPadding, '\0');
      byCopy.clear();
      byPadding.clear();
      byPlain.clear();
      copied.Lex(line, byCopy);
      padded.LexPadded(std::string_view(buffer.data(), line.size()), byPadding);
      plain.LexPlain(line, byPlain);
      // LexPlain is the reference, so its rendering is what the two other forms are measured
      // against; a failure names the form that differs.
      const std::string want = Render(line, byPlain);
      if (Render(line, byCopy) != want) ADD_FAILURE() << "Lex" << Diff(line, want, Render(line, byCopy));
      if (Render(line, byPadding) != want) {
        ADD_FAILURE() << "LexPadded" << Diff(line, want, Render(line, byPadding));
      }
      EXPECT_TRUE(CoversExactly(line, byCopy)) << line;
    }
  }
}

// The word lookup for padded lines finds exactly what the table's plain
// lookup finds, for every entry in any case and for near misses: one
// letter more or less, a letter changed, digits, "_" and bytes from 0x80.
TEST(PascalWords, PaddedLookupFindsWhatThePlainLookupFinds) {
  std::vector<std::string> words;
  for (std::string_view entry : pascal::kWordTexts) {
    const std::string upper(entry);
    std::string lower;
    std::string mixed;
    for (std::size_t i = 0; i < upper.size(); ++i) {
      // Adding 32 turns an ASCII capital into its small letter, 'A' (65) into 'a' (97). That holds
      // for capitals only: for "_" (95) it would give 127, so the entries must consist of the
      // letters A to Z.
      lower += static_cast<char>(upper[i] + 32);
      mixed += i % 2 == 0 ? upper[i] : static_cast<char>(upper[i] + 32);
    }
    const std::string shorter = upper.substr(0, upper.size() - 1);
    // The last two replace the final letter by bytes close to a capital: 0xC1 is 'A' with the top
    // bit set, and '@' (0x40) comes just before 'A' (0x41). A lookup that dropped the top bit or
    // folded case over too wide a range could take them for letters.
    words.insert(words.end(), {upper, lower, mixed, upper + "S", upper.substr(1), shorter, "_" + upper,
                               upper + "1", shorter + "\xc1", shorter + "@"});
    for (std::size_t i = 0; i < upper.size(); ++i) {
      std::string changed = upper;
      // Moves one letter to the next in the alphabet, with Z going round to A so that the result
      // is still a word of capitals.
      changed[i] = static_cast<char>(changed[i] == 'Z' ? 'A' : changed[i] + 1);
      words.push_back(changed);
      // Starts again from the original letter, not from the one moved above: 'E' (0x45) becomes
      // 0x05, a control character.
      changed[i] = static_cast<char>(upper[i] ^ 0x40);  // bit 6 flipped: no letter any more
      words.push_back(changed);
    }
  }
  // Words of one or two characters, a multi-byte sign, and lengths 15 and 16, just below and at
  // the width of a 16-byte block.
  words.insert(words.end(), {"a", "i", "x1", "__", "0", "\xe2\x82\xac", std::string(15, 'A'), std::string(16, 'B')});
  for (const std::string& word : words) {
    // After the word, letters that would make it another entry if they
    // were read.
    const std::string padded = word + "ESSTRING" + std::string(kLexPadding, 'E');
    // A changed or shortened word may happen to be another entry, so the expected value is taken
    // from the table's own lookup and not assumed to be a miss. Only the size passed along tells
    // the padded lookup where the word ends, as letters follow it directly.
    const int want = pascal::kWords.Find(word);
    EXPECT_EQ(pascal::FindWordPadded(padded.data(), word.size()), want) << word;
    EXPECT_EQ(pascal::FindWord(word), want) << word;
  }
}

}  // namespace
}  // namespace vtx
