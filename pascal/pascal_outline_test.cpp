/*
 * Feeds small Pascal sources through the lexer and the outline scanner and compares the result,
 * rendered as short lines of text, with expected lists. Scan does the common run: it splits a
 * source into lines, lexes and scans them in order, and keeps lines, outline and references
 * together, because a reference holds positions and indexes that mean something only beside the
 * other two. The describing helpers follow those indexes to names, so a case can be read without
 * knowing any table. Later tests drive the scanner directly to reach what Scan cannot: reuse after
 * Reset, hand-made or random tokens, and separate timing of lexing and scanning.
 */
#include "pascal/pascal_outline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode.h"
#include "pascal/pascal_lexer.h"

namespace vtx {
namespace {

// A source lexed line by line and scanned, with the text of its lines kept
// so that references can be shown by what they name.
struct Scanned {
  // Copies of the source lines without their '\n'. Positions in the outline and the references
  // count lines from zero, so at.line indexes this vector directly.
  std::vector<std::string> lines;
  Outline outline;
  // Gathered over the whole scan. Their scope, decl and withOf values are indexes into the tables
  // of the outline above, so the two must come from the same run.
  std::vector<Reference> refs;
};

// Runs a fresh lexer and a fresh scanner over the source, so cases cannot influence one another.
// The text is cut at '\n' and the piece after the last one counts as a line too: "a\n" gives "a"
// and an empty line, and an empty source gives one empty line.
Scanned Scan(std::string_view source) {
  Scanned s;
  std::size_t from = 0;
  while (true) {
    // With no further '\n' the result is npos. The rest of the text is then stored first and the
    // loop left afterwards, so a last line without a newline is not lost.
    const std::size_t end = source.find('\n', from);
    s.lines.emplace_back(source.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  PascalLexer lexer;
  OutlineScanner scanner;
  std::vector<Token> tokens;
  for (const std::string& line : s.lines) {
    // Lex appends to the vector it is given, so without this the scanner would be handed the
    // tokens of earlier lines again, with columns that belong to other text.
    tokens.clear();
    lexer.Lex(line, tokens);
    // The references of successive lines pile up in one vector, in source order. The tests rely on
    // that order when they compare lists.
    scanner.Line(line, tokens, &s.refs);
  }
  // The outline is taken after the last line, because later lines can still change earlier
  // entries: whether a heading has a body shows only when its block arrives.
  s.outline = scanner.Take();
  return s;
}

// The switch has no default, so a compiler can warn when an enumerator is added and not handled.
// The "?" after it answers for a value that matches no case.
std::string_view ScopeName(ScopeKind kind) {
  switch (kind) {
    case ScopeKind::kInterface: return "interface";
    case ScopeKind::kImplementation: return "implementation";
    case ScopeKind::kMembers: return "members";
    case ScopeKind::kRoutine: return "routine";
  }
  return "?";
}

// "kind Qualifier.Name in scope[ : TypeName][ for Extended][ default][ body]",
// and for a scope that an owner opens, the owner's name: "field X in
// members(TFoo)".
std::string Describe(const Outline& o, const Declaration& d) {
  std::string s(DeclKindName(d.kind));
  s += ' ';
  // The qualifier has two meanings. For a class, record or object it is the type a helper extends
  // and is printed at the end as " for TFoo"; for other kinds it is what stands before the name,
  // as in "procedure TFoo.A".
  const bool structured = d.kind == DeclKind::kClass || d.kind == DeclKind::kRecord || d.kind == DeclKind::kObject;
  if (!d.qualifier.empty() && !structured) s += d.qualifier + '.';
  s += d.name + " in ";
  // Indexes are compared with the table size instead of with kNoIndex, so a missing index and a
  // wrong one both end in readable text and the test fails on a comparison, not on a read out of
  // bounds.
  if (d.scope < o.scopes.size()) {
    const Scope& scope = o.scopes[d.scope];
    s += ScopeName(scope.kind);
    // A scope that no declaration opens, such as a unit's interface, has no owner in range and is
    // printed without parentheses.
    if (scope.owner < o.declarations.size()) s += "(" + o.declarations[scope.owner].name + ")";
  } else {
    s += "?";
  }
  if (!d.typeName.empty()) {
    // The form says how the named type is reached: PFoo = ^TFoo prints " : ^TFoo", and an array
    // prints its element type, so array[0..9] of Byte becomes " : array of Byte" with the bounds
    // left out.
    s += d.form == TypeForm::kPointer ? " : ^" : d.form == TypeForm::kArray ? " : array of " : " : ";
    s += d.typeName;
  }
  if (structured && !d.qualifier.empty()) s += " for " + d.qualifier;
  if (d.isDefault) s += " default";
  if (d.body) s += " body";
  return s;
}

std::vector<std::string> Declarations(const Scanned& s) {
  std::vector<std::string> out;
  for (const Declaration& d : s.outline.declarations) out.push_back(Describe(s.outline, d));
  return out;
}

// Cuts the text of a reference out of the stored lines. A position outside them gives "?", which
// matches no expected name and so shows up as a failed comparison.
std::string RefText(const Scanned& s, const Reference& r) {
  if (r.at.line >= s.lines.size()) return "?";
  const std::string& line = s.lines[r.at.line];
  // A reference must lie within one line. The sum is checked because substr would quietly shorten
  // a length that is too long and hide the wrong extent.
  if (r.at.column + r.length > line.size()) return "?";
  return line.substr(r.at.column, r.length);
}

// "Name use routine(Foo)", "Name member members(TFoo) with"; declarations
// are left out, they are checked through the declarations.
std::vector<std::string> Uses(const Scanned& s) {
  std::vector<std::string> out;
  for (const Reference& r : s.refs) {
    if (r.role == RefRole::kDeclaration) continue;
    // Declarations were passed over above, so whatever is not a use here is printed as a member.
    std::string t = RefText(s, r) + (r.role == RefRole::kUse ? " use " : " member ");
    // An index out of range adds nothing after the role, which leaves a text that differs from any
    // expected line with a scope in it.
    if (r.scope < s.outline.scopes.size()) {
      const Scope& scope = s.outline.scopes[r.scope];
      t += ScopeName(scope.kind);
      if (scope.owner < s.outline.declarations.size()) t += "(" + s.outline.declarations[scope.owner].name + ")";
    }
    if (r.inWith) t += " with";
    out.push_back(t);
  }
  return out;
}

// "System.Classes 3:2+14 in 'x.pas' 3:20+7 interface".
std::vector<std::string> UsesEntries(const Scanned& s) {
  std::vector<std::string> out;
  for (const UsesEntry& u : s.outline.uses) {
    std::string t = u.name + " " + std::to_string(u.at.line) + ":" + std::to_string(u.at.column) + "+" +
                    std::to_string(u.length);
    if (!u.inPath.empty()) {
      t += " in '" + u.inPath + "' " + std::to_string(u.inAt.line) + ":" + std::to_string(u.inAt.column) + "+" +
           std::to_string(u.inLength);
    }
    t += " ";
    t += u.scope < s.outline.scopes.size() ? ScopeName(s.outline.scopes[u.scope].kind) : "?";
    out.push_back(t);
  }
  return out;
}

// "defs.inc 3:4+8 implementation".
std::vector<std::string> Includes(const Scanned& s) {
  std::vector<std::string> out;
  for (const IncludeEntry& e : s.outline.includes) {
    std::string t = e.name + " " + std::to_string(e.at.line) + ":" + std::to_string(e.at.column) + "+" +
                    std::to_string(e.length) + " ";
    if (e.scope < s.outline.scopes.size()) {
      const Scope& scope = s.outline.scopes[e.scope];
      t += ScopeName(scope.kind);
      if (scope.owner < s.outline.declarations.size()) t += "(" + s.outline.declarations[scope.owner].name + ")";
    }
    out.push_back(t);
  }
  return out;
}

// Puts a newline before each item, so two lists compare as multi-line strings and a mismatch is
// reported as a difference by lines. An empty list gives an empty string, which is how "nothing
// expected" compares equal.
std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const std::string& item : items) s += "\n  " + item;
  return s;
}

// The field named expected holds the full list in the order the declarations appear in the
// outline. Since the joined lists are compared whole, a missing, surplus or misplaced declaration
// fails the case just as a wrong one does.
struct DeclCase {
  const char* what;
  const char* source;
  std::vector<std::string> expected;
};

// Uses EXPECT, not ASSERT, so one failing case does not keep the following ones from running; the
// message names the case.
void CheckDeclarations(const std::vector<DeclCase>& cases) {
  for (const DeclCase& c : cases) {
    const Scanned s = Scan(c.source);
    EXPECT_EQ(Join(Declarations(s)), Join(c.expected)) << c.what;
  }
}

struct RefCase {
  const char* what;
  const char* source;
  std::vector<std::string> expected;  // every reference but the declarations', in order
};

// Compares the references of each case as a whole list, so a name wrongly taken for a reference
// fails as surely as a missing one. The source is added to the message because the reference lines
// alone show no positions.
void CheckReferences(const std::vector<RefCase>& cases) {
  for (const RefCase& c : cases) {
    const Scanned s = Scan(c.source);
    EXPECT_EQ(Join(Uses(s)), Join(c.expected)) << c.what << "\n" << c.source;
  }
}

// The heading in the interface and the one in the implementation give two separate declarations of
// Run, each with its own parameter; nothing merges them. The unit itself is the first declaration
// and stands in the interface scope.
TEST(OutlineScanner, UnitHasInterfaceAndImplementationScopes) {
  const Scanned s = Scan(
      "unit Demo.Core;\n"
      "interface\n"
      "procedure Run(Count: Integer);\n"
      "implementation\n"
      "procedure Run(Count: Integer);\n"
      "begin\n"
      "end;\n"
      "initialization\n"
      "  Run(1);\n"
      "finalization\n"
      "  Run(2);\n"
      "end.\n");
  EXPECT_EQ(s.outline.kind, DeclKind::kUnit);
  EXPECT_EQ(s.outline.name, "Demo.Core");
  // Stops the test here if there are fewer than two scopes, because the lines below index the
  // table directly.
  ASSERT_GE(s.outline.scopes.size(), 2u);
  EXPECT_EQ(s.outline.scopes[0].kind, ScopeKind::kInterface);
  EXPECT_EQ(s.outline.scopes[0].parent, kNoIndex);
  EXPECT_EQ(Join(Declarations(s)), Join({
      "unit Demo.Core in interface",
      "procedure Run in interface",
      "parameter Count in routine(Run) : Integer",
      "procedure Run in implementation body",
      "parameter Count in routine(Run) : Integer",
  }));
  // Index 3 follows from the list just checked: unit 0, heading 1, its parameter 2, then the Run
  // with a body.
  const Declaration& body = s.outline.declarations[3];
  // The implementation scope has the interface scope, index 0, as its parent, so going outward
  // from implementation code leads to the interface's names.
  EXPECT_EQ(s.outline.scopes[body.scope].parent, 0u);
  // Declaration and scope point at each other: members leads from a routine to the scope it opens,
  // and owner leads back.
  EXPECT_EQ(s.outline.scopes[body.members].owner, 3u);
  // The unit's name is one reference over its dotted name.
  ASSERT_FALSE(s.refs.empty());
  EXPECT_EQ(s.refs[0].role, RefRole::kDeclaration);
  EXPECT_EQ(RefText(s, s.refs[0]), "Demo.Core");
  // initialization and finalization are statements of the implementation.
  EXPECT_EQ(Join(Uses(s)), Join({"Integer use routine(Run)", "Integer use routine(Run)",
                                 "Run use implementation", "Run use implementation"}));
}

// Sources here have no unit or program heading, so their top-level declarations stand in the
// implementation scope. Several expectations are easy to misread: of class(TBase, IBar) only the
// first ancestor is kept as type name, a class var is a field, "class of TFwd" is a plain type,
// and a forward class looks the same as a full one. An objcclass counts as a class, an
// objcprotocol as an interface, and a type helper as a record.
TEST(OutlineScanner, FindsTheDeclarationsOfEachKind) {
  // The fields of the unnamed record in TRecs belong to a scope owned by TRecs itself. Generic
  // arguments are dropped from names, so TList<T>.Add<...> style headings read TList.Add and
  // TFunc<T, U> reads TFunc. Index parameters of a property give no declaration, and neither does
  // the numeric label 99, while L1 and L2 around it do. TStrong and the constant Names are
  // expected with no type name.
  CheckDeclarations({
      {"a class with fields, methods, properties and visibility sections",
       "type\n"
       "  TFoo = class(TBase, IBar)\n"
       "  strict private\n"
       "    FName, FOther: string;\n"
       "    FList: Classes.TStrings;\n"
       "  public\n"
       "    class var Count: Integer;\n"
       "    constructor Create(AOwner: TComponent); override;\n"
       "    destructor Destroy; override;\n"
       "    class function Make: TFoo; static;\n"
       "    procedure Paint; virtual; abstract;\n"
       "    class operator Add(const A, B: TFoo): TFoo;\n"
       "    property Name: string read FName write SetName;\n"
       "    property Items[Index: Integer]: TFoo read GetItem; default;\n"
       "  published\n"
       "    property Tag;\n"
       "  end;\n",
       {"class TFoo in implementation : TBase", "field FName in members(TFoo) : string",
        "field FOther in members(TFoo) : string", "field FList in members(TFoo) : Classes.TStrings",
        "field Count in members(TFoo) : Integer", "constructor Create in members(TFoo)",
        "parameter AOwner in routine(Create) : TComponent", "destructor Destroy in members(TFoo)",
        "function Make in members(TFoo) : TFoo", "procedure Paint in members(TFoo)",
        "operator Add in members(TFoo) : TFoo", "parameter A in routine(Add) : TFoo",
        "parameter B in routine(Add) : TFoo", "property Name in members(TFoo) : string",
        "property Items in members(TFoo) : TFoo default", "property Tag in members(TFoo)"}},
      {"forward classes, metaclasses, interfaces and helpers",
       "type\n"
       "  TFwd = class;\n"
       "  IFwd = interface;\n"
       "  TMeta = class of TFwd;\n"
       "  TErr = class(Exception);\n"
       "  IFoo = interface(IUnknown)\n"
       "    ['{8F2E6A50-0000-0000-0000-000000000000}']\n"
       "    function Get: Integer; stdcall;\n"
       "  end;\n"
       "  IDisp = dispinterface\n"
       "    property Value: Integer dispid 1;\n"
       "  end;\n"
       "  TCH = class helper for TFoo end;\n"
       "  TRH = record helper for TPoint end;\n"
       "  TTH = type helper for Integer end;\n"
       "  TOld = object(TParent) X: Integer; end;\n"
       "  TSealed = class sealed(TFoo) end;\n"
       "  TDelegate = objcclass(NSObject, NSApplicationDelegateProtocol)\n"
       "    procedure timerEvent; message 'timerEvent';\n  end;\n"
       "  TProto = objcprotocol\n    procedure run; message 'run';\n  end;\n",
       {"class TFwd in implementation", "interface IFwd in implementation", "type TMeta in implementation : TFwd",
        "class TErr in implementation : Exception", "interface IFoo in implementation : IUnknown",
        "function Get in members(IFoo) : Integer", "interface IDisp in implementation",
        "property Value in members(IDisp) : Integer", "class TCH in implementation for TFoo",
        "record TRH in implementation for TPoint", "record TTH in implementation for Integer",
        "object TOld in implementation : TParent", "field X in members(TOld) : Integer",
        "class TSealed in implementation : TFoo", "class TDelegate in implementation : NSObject",
        "procedure timerEvent in members(TDelegate)", "interface TProto in implementation",
        "procedure run in members(TProto)"}},
      {"other types: aliases, pointers, arrays, sets, procedural, anonymous records",
       "type\n"
       "  TAlias = Integer;\n"
       "  TStrong = type string;\n"
       "  PFoo = ^TFoo;\n"
       "  TArr = array[0..9] of Byte;\n"
       "  TRecs = array of record X, Y: Integer; end;\n"
       "  TProc = procedure(Sender: TObject) of object;\n"
       "  TFunc = reference to function(A: Integer): string;\n"
       "  TRange = 1..10;\n"
       "  TPacked = packed record B: Byte; end;\n"
       "  TBits = bitpacked record B: Boolean; end;\n",
       {"type TAlias in implementation : Integer", "type TStrong in implementation",
        "type PFoo in implementation : ^TFoo", "type TArr in implementation : array of Byte",
        "type TRecs in implementation", "field X in members(TRecs) : Integer",
        "field Y in members(TRecs) : Integer", "type TProc in implementation", "type TFunc in implementation",
        "type TRange in implementation", "record TPacked in implementation",
        "field B in members(TPacked) : Byte", "record TBits in implementation",
        "field B in members(TBits) : Boolean"}},
      {"enumeration values stand in the scope of their type",
       "type\n"
       "  TColor = (clRed, clGreen = 5, clBlue = clGreen + 1);\n"
       "  TSet = set of (sA, sB);\n"
       "  TBox = class\n"
       "    type TKind = (kOne, kTwo);\n"
       "  end;\n",
       {"type TColor in implementation", "const clRed in implementation", "const clGreen in implementation",
        "const clBlue in implementation", "type TSet in implementation", "const sA in implementation",
        "const sB in implementation", "class TBox in implementation", "type TKind in members(TBox)",
        "const kOne in members(TBox)", "const kTwo in members(TBox)"}},
      {"variant records declare their tag and the fields of every variant",
       "type\n"
       "  TRec = record\n"
       "    Len: Integer;\n"
       "    case Tag: Integer of\n"
       "      0, 2: (A: Byte; B: Word);\n"
       "      1: (C: array[0..1] of Char;\n"
       "          case Inner: Boolean of\n"
       "            True: (D: Byte));\n"
       "  end;\n"
       "  TUntagged = record case Integer of 0: (E: Byte); end;\n"
       "  TAfter = Byte;\n",
       {"record TRec in implementation", "field Len in members(TRec) : Integer",
        "field Tag in members(TRec) : Integer", "field A in members(TRec) : Byte",
        "field B in members(TRec) : Word", "field C in members(TRec) : array of Char", "field Inner in members(TRec) : Boolean",
        "field D in members(TRec) : Byte", "record TUntagged in implementation",
        "field E in members(TUntagged) : Byte", "type TAfter in implementation : Byte"}},
      {"nested types keep their own members",
       "type\n"
       "  TOuter = class\n"
       "  public type\n"
       "    TInner = class\n"
       "      procedure Go;\n"
       "    end;\n"
       "  public\n"
       "    F: TInner;\n"
       "  end;\n"
       "procedure TOuter.TInner.Go;\n"
       "begin\n"
       "end;\n",
       {"class TOuter in implementation", "class TInner in members(TOuter)", "procedure Go in members(TInner)",
        "field F in members(TOuter) : TInner", "procedure TOuter.TInner.Go in implementation body"}},
      {"generics, Delphi's and Free Pascal's",
       "type\n"
       "  TList<T> = class(TEnumerable<T>)\n"
       "    function Add(const Item: T): Integer;\n"
       "    function Map<U>(F: TFunc<T, U>): TList<U>;\n"
       "  end;\n"
       "  generic TStack<T: class> = class(TObject) end;\n"
       "  TInts = specialize TStack<TObject>;\n"
       "function TList<T>.Add(const Item: T): Integer;\n"
       "begin\n"
       "end;\n"
       "function TList<T>.Map<U>(F: TFunc<T, U>): TList<U>;\n"
       "begin\n"
       "end;\n",
       {"class TList in implementation : TEnumerable", "function Add in members(TList) : Integer",
        "parameter Item in routine(Add) : T", "function Map in members(TList) : TList",
        "parameter F in routine(Map) : TFunc", "class TStack in implementation : TObject",
        "type TInts in implementation : TStack", "function TList.Add in implementation : Integer body",
        "parameter Item in routine(Add) : T", "function TList.Map in implementation : TList body",
        "parameter F in routine(Map) : TFunc"}},
      {"const, resourcestring, var, threadvar and label sections",
       "const\n"
       "  Max = 10;\n"
       "  Typed: Integer = 1;\n"
       "  Origin: TPoint = (X: 0; Y: 0);\n"
       "  Names: array[0..1] of string = ('a', 'b');\n"
       "resourcestring\n"
       "  SHello = 'Hello';\n"
       "var\n"
       "  A, B: Integer;\n"
       "  C: TList absolute A;\n"
       "  D: array of Byte;\n"
       "  E: Integer = 5;\n"
       "threadvar\n"
       "  T: Pointer;\n"
       "label\n"
       "  L1, 99, L2;\n",
       {"const Max in implementation", "const Typed in implementation : Integer",
        "const Origin in implementation : TPoint", "const Names in implementation",
        "const SHello in implementation", "var A in implementation : Integer", "var B in implementation : Integer",
        "var C in implementation : TList", "var D in implementation : array of Byte", "var E in implementation : Integer",
        "var T in implementation : Pointer", "label L1 in implementation", "label L2 in implementation"}},
  });
}

// The body flag belongs to the heading whose block was found, not to the name: a forward Fwd has
// none while the later Fwd has one. Headings marked external and headings in the interface have
// none either, and an asm block counts as a body like a begin block does.
TEST(OutlineScanner, RoutinesOpenScopesAndKnowWhetherTheyHaveABody) {
  // Two headings in a row may be nested or side by side, and the blocks after them show which.
  // Outer and Inner are followed by two blocks and nest. The two Alt headings share one block, so
  // they stay siblings and only the second has a body. One and Two have no block at all, and Two
  // must not land inside One. Inside a body, Tmp of the anonymous method is a local of Run, while
  // the method's parameter X is not declared. A named operator result such as r is a var without a
  // type.
  CheckDeclarations({
      {"parameters of every sort, with their types",
       "procedure Foo(A, B: Integer; var C: string; const D; out E: TFoo = nil; constref F: TRec;\n"
       "  G: array of const; [ref] H: Classes.TList);\n"
       "begin\n"
       "end;\n",
       {"procedure Foo in implementation body", "parameter A in routine(Foo) : Integer",
        "parameter B in routine(Foo) : Integer", "parameter C in routine(Foo) : string", "parameter D in routine(Foo)",
        "parameter E in routine(Foo) : TFoo", "parameter F in routine(Foo) : TRec", "parameter G in routine(Foo)",
        "parameter H in routine(Foo) : Classes.TList"}},
      {"nested routines and locals",
       "function Outer(X: Integer): Boolean;\n"
       "type TLocal = record V: Integer; end;\n"
       "const K = 2;\n"
       "var I: Integer;\n"
       "  procedure Inner(Y: Integer);\n"
       "  var J: Integer;\n"
       "  begin\n"
       "  end;\n"
       "  function Direct: Integer;\n"
       "  begin\n"
       "  end;\n"
       "begin\n"
       "end;\n"
       "procedure After;\n"
       "begin\n"
       "end;\n",
       {"function Outer in implementation : Boolean body", "parameter X in routine(Outer) : Integer",
        "record TLocal in routine(Outer)", "field V in members(TLocal) : Integer", "const K in routine(Outer)",
        "var I in routine(Outer) : Integer", "procedure Inner in routine(Outer) body",
        "parameter Y in routine(Inner) : Integer", "var J in routine(Inner) : Integer",
        "function Direct in routine(Outer) : Integer body", "procedure After in implementation body"}},
      {"a nested routine right after the heading, indented",
       "procedure Outer;\n"
       "  procedure Inner;\n"
       "  begin\n"
       "  end;\n"
       "begin\n"
       "end;\n",
       {"procedure Outer in implementation body", "procedure Inner in routine(Outer) body"}},
      {"forward, external and interface headings have no body",
       "unit U;\n"
       "interface\n"
       "procedure InInterface;\n"
       "implementation\n"
       "procedure Fwd(A: Integer); forward;\n"
       "function Ext(X: Integer): Integer; cdecl; external 'libc' name 'ext';\n"
       "procedure Fwd(A: Integer);\n"
       "begin\n"
       "end;\n"
       "procedure InInterface; assembler;\n"
       "asm\n"
       "  mov eax, Fwd\n"
       "end;\n"
       "end.\n",
       {"unit U in interface", "procedure InInterface in interface", "procedure Fwd in implementation",
        "parameter A in routine(Fwd) : Integer", "function Ext in implementation : Integer",
        "parameter X in routine(Ext) : Integer", "procedure Fwd in implementation body",
        "parameter A in routine(Fwd) : Integer", "procedure InInterface in implementation body"}},
      {"method bodies: qualifiers, class methods, constructors, operators (global ones in Free Pascal's modes)",
       "{$mode objfpc}\n"
       "constructor TFoo.Create(AOwner: TComponent);\n"
       "begin\n"
       "end;\n"
       "class procedure TFoo.Reset;\n"
       "begin\n"
       "end;\n"
       "class operator TVec.Add(const A, B: TVec): TVec;\n"
       "begin\n"
       "end;\n"
       "operator + (const a, b: TVec) r: TVec;\n"
       "begin\n"
       "end;\n"
       "operator := (const s: string) v: TVec;\n"
       "begin\n"
       "end;\n",
       {"constructor TFoo.Create in implementation body", "parameter AOwner in routine(Create) : TComponent",
        "procedure TFoo.Reset in implementation body", "operator TVec.Add in implementation : TVec body",
        "parameter A in routine(Add) : TVec", "parameter B in routine(Add) : TVec",
        "operator + in implementation : TVec body", "parameter a in routine(+) : TVec",
        "parameter b in routine(+) : TVec", "var r in routine(+)", "operator := in implementation : TVec body",
        "parameter s in routine(:=) : string", "var v in routine(:=)"}},
      {"Free Pascal's modifiers and directives do not hide the body",
       "procedure P; [public, alias: 'Q'];\n"
       "begin\n"
       "end;\n"
       "procedure R; inline; overload;\n"
       "begin\n"
       "end;\n"
       "procedure S; public name 'S';\n"
       "begin\n"
       "end;\n",
       {"procedure P in implementation body", "procedure R in implementation body",
        "procedure S in implementation body"}},
      {"anonymous methods and inline variables stay inside the body",
       "procedure Run;\n"
       "var P: TProc;\n"
       "begin\n"
       "  P := procedure(X: Integer)\n"
       "    var Tmp: Integer;\n"
       "    begin\n"
       "      Tmp := X;\n"
       "    end;\n"
       "  Call(function: Integer begin Result := 1; end);\n"
       "  var Count: Integer := 0;\n"
       "  for var I := 0 to 9 do ;\n"
       "  try\n"
       "  except\n"
       "    on E: EError do ;\n"
       "  end;\n"
       "end;\n"
       "procedure Next;\n"
       "begin\n"
       "end;\n",
       {"procedure Run in implementation body", "var P in routine(Run) : TProc", "var Tmp in routine(Run) : Integer",
        "var Count in routine(Run) : Integer", "var I in routine(Run)", "var E in routine(Run) : EError",
        "procedure Next in implementation body"}},
      {"a routine nested at the method body's own column",
       "unit U;\ninterface\nimplementation\n"
       "function TDlg.Run(A: Integer): Integer;\n"
       "function Inner(var P: PChar): Integer;\n"
       "begin\n"
       "end;\n"
       "var I: Integer;\n"
       "begin\n"
       "end;\n"
       "end.\n",
       {"unit U in interface", "function TDlg.Run in implementation : Integer body", "parameter A in routine(Run) : Integer",
        "function Inner in routine(Run) : Integer body", "parameter P in routine(Inner) : PChar",
        "var I in routine(Run) : Integer"}},
      {"{$ifdef} alternatives of one heading stay one after the other",
       "unit U;\ninterface\nimplementation\n"
       "{$ifdef A}\nprocedure Alt(X: Integer);\n{$else}\nprocedure Alt(X: Int64);\n{$endif}\n"
       "begin\nend;\n"
       "end.\n",
       {"unit U in interface", "procedure Alt in implementation", "parameter X in routine(Alt) : Integer",
        "procedure Alt in implementation body", "parameter X in routine(Alt) : Int64"}},
      {"an include file's list of headings stands alone",
       "procedure One;\nprocedure Two(X: Integer);\n",
       {"procedure One in implementation", "procedure Two in implementation",
        "parameter X in routine(Two) : Integer"}},
  });
}

// A program has a single scope: without an interface part there is nothing for a second one to
// separate. The statements of its main block are therefore references in that same scope.
TEST(OutlineScanner, ProgramAndIncludeFilesHaveOneImplementationScope) {
  const Scanned program = Scan(
      "program Tool(Input, Output);\n"
      "uses SysUtils;\n"
      "var X: Integer;\n"
      "begin\n"
      "  X := 1;\n"
      "end.\n");
  EXPECT_EQ(program.outline.kind, DeclKind::kProgram);
  EXPECT_EQ(program.outline.name, "Tool");
  // Guards the index below and also proves that the main block opens no scope of its own.
  ASSERT_EQ(program.outline.scopes.size(), 1u);
  EXPECT_EQ(program.outline.scopes[0].kind, ScopeKind::kImplementation);
  // Input and Output in the heading are not declared, so the program and X are the whole list.
  EXPECT_EQ(Join(Declarations(program)), Join({"program Tool in implementation", "var X in implementation : Integer"}));
  EXPECT_EQ(Join(Uses(program)), Join({"Integer use implementation", "X use implementation"}));

  // The sources without a heading stand for include files, which may begin with anything: headings
  // alone, method bodies, or {$ifdef} alternatives. In the last case Bar shows that the shared
  // block of the two Foo headings was closed properly, since Bar is again a declaration of the
  // implementation scope. Exported names in a library give no declaration.
  CheckDeclarations({
      {"library and package headings",
       "library Plugin;\nexports Run name 'run';\nbegin\nend.\n",
       {"library Plugin in implementation"}},
      {"an include file of headings only: none of them has a body",
       "procedure A(X: Integer);\n"
       "function B: Integer;\n"
       "{$ifdef FPC}\n"
       "procedure C; cdecl;\n"
       "{$endif}\n"
       "procedure D;\n",
       {"procedure A in implementation", "parameter X in routine(A) : Integer", "function B in implementation : Integer",
        "procedure C in implementation", "procedure D in implementation"}},
      {"an include file holding method bodies",
       "procedure TFoo.A;\n"
       "begin\n"
       "end;\n"
       "\n"
       "function TFoo.B: Integer;\n"
       "begin\n"
       "end;\n",
       {"procedure TFoo.A in implementation body", "function TFoo.B in implementation : Integer body"}},
      {"{$ifdef} alternatives of one heading: the last one has the block",
       "{$ifdef WIN}\n"
       "procedure Foo(A: LongInt);\n"
       "{$else}\n"
       "procedure Foo(A: Integer);\n"
       "{$endif}\n"
       "begin\n"
       "end;\n"
       "procedure Bar;\n"
       "begin\n"
       "end;\n",
       {"procedure Foo in implementation", "parameter A in routine(Foo) : LongInt",
        "procedure Foo in implementation body", "parameter A in routine(Foo) : Integer",
        "procedure Bar in implementation body"}},
  });
  // Names under requires and under contains land in the same table as the entries of a uses
  // clause.
  const Scanned package = Scan("package Pkg;\nrequires\n  rtl, vcl;\ncontains\n  Unit1 in 'Unit1.pas';\nend.\n");
  EXPECT_EQ(package.outline.kind, DeclKind::kPackage);
  EXPECT_EQ(Join(UsesEntries(package)),
            Join({"rtl 2:2+3 implementation", "vcl 2:7+3 implementation",
                  "Unit1 4:2+5 in 'Unit1.pas' 4:11+11 implementation"}));
}

// Entries carry the scope of the clause they stand in, so the same unit text yields interface and
// implementation entries side by side.
TEST(OutlineScanner, UsesEntriesHaveDottedNamesAndInPaths) {
  struct Case {
    const char* source;
    std::vector<std::string> expected;
  };
  // The first source shows the counting: "unit U; interface uses " has 23 characters, so
  // System.SysUtils starts at column 23 and takes 15. When blanks or a comment stand between the
  // parts, the printed name is joined without them but the extent still covers them: System . {x}
  // Classes prints as 14 characters and is marked with 20. An extent cannot cross a line, so a
  // name continued below is marked with the 6 characters of System alone.
  const Case cases[] = {
      {"unit U; interface uses System.SysUtils, Classes; implementation uses Math; end.",
       {"System.SysUtils 0:23+15 interface", "Classes 0:40+7 interface", "Math 0:69+4 implementation"}},
      {"uses A in 'src\\a.pas', B in 'it''s.pas';",
       {"A 0:5+1 in 'src\\a.pas' 0:10+11 implementation", "B 0:23+1 in 'it's.pas' 0:28+11 implementation"}},
      // Blanks and comments between the parts are no part of the name.
      {"uses System . {x} Classes;", {"System.Classes 0:5+20 implementation"}},
      // A name that goes on on the next line: only its first part is marked.
      {"uses System.\n  Classes, Next;", {"System.Classes 0:5+6 implementation", "Next 1:11+4 implementation"}},
      // A clause cut short by a keyword ends there.
      {"uses A, B\ntype T = Integer;", {"A 0:5+1 implementation", "B 0:8+1 implementation"}},
  };
  // The sources are one or two lines long, so printing them on failure is enough to tell the cases
  // apart.
  for (const Case& c : cases) {
    const Scanned s = Scan(c.source);
    EXPECT_EQ(Join(UsesEntries(s)), Join(c.expected)) << c.source;
  }
  // uses names are entries, not references.
  EXPECT_EQ(Join(Uses(Scan("uses A.B, C; var X: C.TFoo;"))), Join({"C use implementation", "TFoo member implementation"}));
}

// An include directive must be told from switches that begin with the same letters. A sign after
// I, a %name% form, $IF, $IFDEF, $INCLUDEPATH and an empty {$I} are expected to give no entry.
TEST(OutlineScanner, IncludeDirectivesAndTheSwitchesThatAreNone) {
  struct Case {
    const char* source;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"{$I defs.inc}", {"defs.inc 0:4+8 implementation"}},
      {"{$i defs.inc}", {"defs.inc 0:4+8 implementation"}},
      {"  {$INCLUDE ../inc/x.inc }", {"../inc/x.inc 0:12+12 implementation"}},
      {"(*$I paren.inc*)", {"paren.inc 0:5+9 implementation"}},
      {"{$I 'with blanks.inc'}", {"with blanks.inc 0:4+17 implementation"}},
      {"{$I+}{$I-}{$I %DATE%}{$IFDEF X}{$IF defined(I)}{$INCLUDEPATH x}", {}},
      {"{$I}", {}},
      {"type T = class\n{$I members.inc}\nend;", {"members.inc 1:4+11 members(T)"}},
      {"procedure P;\nbegin\n{$I body.inc}\nend;", {"body.inc 2:4+8 routine(P)"}},
      // Right after a method heading: the included headings are the type's.
      {"type T = class\n  procedure M;\n  {$I heads.inc}\nend;", {"heads.inc 2:6+9 members(T)"}},
      {"unit U;\ninterface\nprocedure P;\n{$I heads.inc}\nimplementation\nend.",
       {"heads.inc 3:4+9 interface"}},
  };
  for (const Case& c : cases) {
    const Scanned s = Scan(c.source);
    EXPECT_EQ(Join(Includes(s)), Join(c.expected)) << c.source;
  }
}

// A use is a name to be looked up from its scope; a member is a name after a dot, to be looked up
// in what the expression before it yields. The role is what lets a reader of the references tell
// the two without going back to the text.
TEST(OutlineScanner, ReferencesAreUsesOrMembersOfTheReferenceBefore) {
  // In the second case Y belongs to the result of F(X), though X is the reference just before it.
  // The V after (1 + 2) is expected nowhere in the list: no name stands before it in its
  // expression. In T.M the qualifier T is a use of the implementation scope, M is the declaration,
  // and the parameter's type already belongs to routine(M). The name in "Name := V" is left out
  // between parentheses, where it names an argument, while the same sign in a statement leaves its
  // left side a use.
  CheckReferences({
      {"a chain of names: a use, then members",
       "begin A.B.C := 1; end.", {"A use implementation", "B member implementation", "C member implementation"}},
      {"after a call, an index or a dereference the member is a member of that expression",
       "begin F(X).Y := 1; A[I].Z := 2; P^.W := 3; (1 + 2).V := 4; end.",
       {"F use implementation", "X use implementation", "Y member implementation", "A use implementation",
        "I use implementation", "Z member implementation", "P use implementation", "W member implementation"}},
      {"keywords, literals, comments and strings are no references",
       "begin if Not1 and (X > 1) then Y := 'Z' + #13 {W} + $FF; // V\nend.",
       {"Not1 use implementation", "X use implementation", "Y use implementation"}},
      {"&word is an identifier, its reference after the &",
       "begin &begin := &Type.&End; end.",
       {"begin use implementation", "Type use implementation", "End member implementation"}},
      {"named arguments and the field names of record constants are left out",
       "const P: TPoint = (X: 1; Y: Z);\nbegin Foo(Name := V, W); end.",
       {"TPoint use implementation", "Z use implementation", "Foo use implementation", "V use implementation",
        "W use implementation"}},
      {"inherited and the write format stay references",
       "procedure P;\nbegin\n  inherited Create;\n  WriteLn(X:8:2);\nend;",
       {"Create use routine(P)", "WriteLn use routine(P)", "X use routine(P)"}},
      {"property specifiers name members; array parameters are left out",
       "type T = class\n  property V[I: Integer]: TV read GetV write SetV; default;\n end;",
       {"Integer use members(T)", "TV use members(T)", "GetV use members(T)", "SetV use members(T)"}},
      {"the scope of each reference",
       "unit U;\ninterface\nvar G: TG;\nimplementation\ntype T = class F: TF; end;\n"
       "procedure T.M(A: TA);\nvar L: TL;\nbegin\n  L := A;\nend;\nend.",
       {"TG use interface", "TF use members(T)", "T use implementation", "TA use routine(M)", "TL use routine(M)",
        "L use routine(M)", "A use routine(M)"}},
      {"asm blocks hold no references",
       "procedure P;\nasm\n  mov eax, Foo\n  call Bar\nend;\nbegin Baz; end.",
       {"Baz use implementation"}},
      {"message and other directive arguments are references",
       "type T = class\n procedure WMPaint(var M: TMessage); message WM_PAINT;\n end;",
       {"TMessage use routine(WMPaint)", "WM_PAINT use routine(WMPaint)"}},
  });
}

// inWith is true while the body of some with is open, or while a later expression of the same head
// is read. Such a name may belong to the with expression, so looking it up by scope alone could
// find the wrong thing.
TEST(OutlineScanner, WithStatementsMarkTheReferencesOfTheirBody) {
  // In "with A, B.C do D := E; F;" A comes before anything is open, B and C are read with A open,
  // and F comes after the semicolon that ends the statement. For nested withs one semicolon closes
  // both, so D is unmarked. An else closes the with only when its if stands outside: C is unmarked
  // in "if X then with A do B else C" and marked in "with A do if X then B else C".
  CheckReferences({
      {"one statement, to its semicolon; its first expression is not marked, the next are read with it open",
       "begin with A, B.C do D := E; F; end.",
       {"A use implementation", "B use implementation with", "C member implementation with", "D use implementation with",
        "E use implementation with", "F use implementation"}},
      {"a block, to its end",
       "begin with A do begin B; if C then D; end; E; end.",
       {"A use implementation", "B use implementation with", "C use implementation with", "D use implementation with",
        "E use implementation"}},
      {"an else that belongs to an if outside ends the with",
       "begin if X then with A do B else C; end.",
       {"X use implementation", "A use implementation", "B use implementation with", "C use implementation"}},
      {"an else of an if inside stays in it",
       "begin with A do if X then B else C; D; end.",
       {"A use implementation", "X use implementation with", "B use implementation with", "C use implementation with",
        "D use implementation"}},
      {"nested withs; the inner expression is inside the outer body",
       "begin with A do with B do C; D; end.",
       {"A use implementation", "B use implementation with", "C use implementation with", "D use implementation"}},
      {"until and end without a semicolon end it too",
       "begin repeat with A do B until C; try with D do E finally F end end.",
       {"A use implementation", "B use implementation with", "C use implementation", "D use implementation",
        "E use implementation with", "F use implementation"}},
      {"across lines, and in a routine",
       "procedure P;\nbegin\n  with Rec do\n  begin\n    X := 1;\n  end;\n  Y := 2;\nend;",
       {"Rec use routine(P)", "X use routine(P) with", "Y use routine(P)"}},
  });
}

// Each with statement: its parent, how many expressions it names and how
// many are names or chains of names, whose last reference is marked.
TEST(OutlineScanner, WithStatementsKnowWhichExpressionsAreChainsOfNames) {
  struct Case {
    const char* source;
    std::vector<std::string> statements;  // "parent items known" per statement
    std::vector<std::string> marked;      // the references that end an expression, "name statement"
  };
  // In the second source six expressions are counted and four are known: F(X), A[1], P^ and Self.
  // T(Y).Z, where a member follows a call, and the parenthesised (Q) count as items only. A chain
  // such as A.B is marked at its last name, B. In the fourth source the statements are numbered 0,
  // 1 and 2 in the order of their heads, and the third has no parent again because the first was
  // closed before it.
  const Case cases[] = {
      {"begin with A, B.C do D; end.", {"- 2 2"}, {"A 0", "C 0"}},
      // A primary with postfix operations is known too, marked at its first reference.
      {"begin with F(X), A[1], P^, T(Y).Z, Self, (Q) do ; end.", {"- 6 4"}, {"F 0", "A 0", "P 0", "Self 0"}},
      {"begin with A do with B, C do D; end.", {"- 1 1", "0 2 2"}, {"A 0", "B 1", "C 1"}},
      {"begin with A.B do begin with C do ; end; with D do E; end.", {"- 1 1", "0 1 1", "- 1 1"},
       {"B 0", "C 1", "D 2"}},
      // A head cut short by a semicolon names nothing.
      {"begin with A; B; end.", {"- 0 0"}, {}},
  };
  for (const Case& c : cases) {
    const Scanned s = Scan(c.source);
    std::vector<std::string> statements;
    // The parent is an index into this same table, and "-" stands for a with that is in no other.
    // A head that breaks off still has its entry, printed "- 0 0".
    for (const WithStatement& w : s.outline.withs) {
      statements.push_back((w.parent == kNoIndex ? std::string("-") : std::to_string(w.parent)) + " " +
                           std::to_string(w.items) + " " + std::to_string(w.known));
    }
    std::vector<std::string> marked;
    // References come in source order, which is the order of the expected list. Names inside an
    // argument, such as X in F(X), carry no withOf and are passed over.
    for (const Reference& r : s.refs) {
      if (r.withOf != kNoIndex) marked.push_back(s.lines[r.at.line].substr(r.at.column, r.length) + " " + std::to_string(r.withOf));
    }
    EXPECT_EQ(Join(statements), Join(c.statements)) << c.source;
    EXPECT_EQ(Join(marked), Join(c.marked)) << c.source;
  }
}

// Declarations know the branch of the conditionals they stand in, and
// which branch holds which.
TEST(OutlineScanner, ConditionalBranchesOfDeclarations) {
  // The conditionals nest on purpose: P is in the first branch, Q and R are in two branches of an
  // inner conditional inside the $ELSE, S follows that inner one but is still in the $ELSE, T is
  // outside, and U has a conditional of its own.
  const Scanned s = Scan(
      "const\n{$IFDEF A}\n  P = 1;\n{$ELSE}\n  {$IF defined(B)}\n  Q = 2;\n  {$ELSEIF C}\n  R = 3;\n  {$ENDIF}\n"
      "  S = 4;\n{$ENDIF}\n  T = 5;\n{$ifndef D} U = 6; {$endif}\n");
  const std::vector<Declaration>& d = s.outline.declarations;
  // The cases below use positions in this list: P 0, Q 1, R 2, S 3, T 4, U 5. A different count
  // would make those numbers mean other names, so the test stops here.
  ASSERT_EQ(d.size(), 6u);
  const std::vector<CondBranch>& b = s.outline.branches;
  EXPECT_EQ(d[4].branch, kNoIndex) << "T stands outside every conditional";
  EXPECT_NE(d[5].branch, kNoIndex);
  struct Case {
    // Positions of declarations, not of branches; the branch index is read from the declaration
    // when the case is checked.
    std::size_t outer, inner;
    bool holds;
  };
  const Case cases[] = {
      {0, 1, false},  // P's branch and Q's, inside the other branch of P's conditional
      {1, 2, false},  // Q and R: two branches of the inner conditional
      {3, 1, true},   // S's branch holds Q's
      {1, 3, false},  // but not the other way round
      {3, 3, true},   // a branch holds itself
      {4, 0, true},   // T stands outside every conditional: its reading holds them all
      {0, 4, false},
      {0, 5, false},  // P and U: two conditionals, one after the other
  };
  for (const Case& c : cases) {
    // The relation is directed: a branch holds itself and whatever is nested in it. Passing
    // kNoIndex as the outer one, as T does, means no condition at all and so holds the rest, but
    // no branch holds T.
    EXPECT_EQ(BranchHolds(b, d[c.outer].branch, d[c.inner].branch), c.holds) << d[c.outer].name << " " << d[c.inner].name;
  }
}

// Ties the two outputs of a scan together: the references must contain each declaration exactly
// once, at the same position and in the same scope. A tool that goes from a name in the text to
// its declaration depends on that link.
TEST(OutlineScanner, EveryDeclarationHasOneDeclarationReferenceAtItsName) {
  const Scanned s = Scan(
      "unit U;\ninterface\ntype\n  TColor = (clRed, clBlue);\n  TFoo = class\n    F: Integer;\n"
      "    procedure M(A: Integer);\n    property P: Integer read F;\n  end;\nconst C = 1;\n"
      "implementation\nprocedure TFoo.M(A: Integer);\nlabel L;\nvar V: Integer;\nbegin\nL:\nend;\nend.\n");
  // One counter per declaration, so that both a missing reference and a doubled one are noticed in
  // the loop at the end.
  std::vector<int> seen(s.outline.declarations.size());
  for (const Reference& r : s.refs) {
    if (r.role != RefRole::kDeclaration) continue;
    // ASSERT and not EXPECT, because the next lines use decl as an index.
    ASSERT_LT(r.decl, s.outline.declarations.size());
    const Declaration& d = s.outline.declarations[r.decl];
    ++seen[r.decl];
    EXPECT_EQ(r.at, d.at) << d.name;
    // For TFoo.M the name is M alone, so the reference must start after the qualifier and its dot,
    // and must not cover them.
    EXPECT_EQ(RefText(s, r), d.name);
    EXPECT_EQ(r.scope, d.scope) << d.name;
  }
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // The "L:" in the body is the delicate case: it places the label that "label L;" declared, and
    // must not count as a second declaration.
    EXPECT_EQ(seen[i], 1) << s.outline.declarations[i].name;
  }
  // The unit, TColor with its two values, TFoo with F, M, A and P, the constant C, then the
  // implementation's M with A, L and V: 1 + 3 + 5 + 1 + 4 = 14. Without this count, a scan that
  // found nothing at all would pass the loops above.
  EXPECT_EQ(s.outline.declarations.size(), 14u);
}

// Source being edited is often incomplete, so a broken construct must cost no more than itself.
// Apart from the garbage case, the sources put a well-formed procedure Good after the damage and
// expect it in the implementation scope with its body.
TEST(OutlineScanner, RecoversAfterBrokenCode) {
  // The keyword that opens the next declaration is what ends the broken one: procedure closes the
  // unfinished parameter list, and implementation closes the class that lacks its end. In Bad the
  // single end matches the inner begin, so the body is still open when Good starts; Good must
  // nevertheless not be nested in Bad.
  CheckDeclarations({
      {"an unclosed parameter list",
       "procedure Broken(A: Integer;\nprocedure Good;\nbegin\nend;\n",
       {"procedure Broken in implementation", "parameter A in routine(Broken) : Integer",
        "procedure Good in implementation body"}},
      {"a class without its end, then implementation",
       "unit U;\ninterface\ntype T = class\n  F: Integer;\nimplementation\nprocedure Good;\nbegin\nend;\nend.\n",
       {"unit U in interface", "class T in interface", "field F in members(T) : Integer",
        "procedure Good in implementation body"}},
      {"a body whose begin and end do not match",
       "procedure Bad;\nbegin\n  if X then begin\n    Y;\nend;\nprocedure Good;\nbegin\nend;\n",
       {"procedure Bad in implementation body", "procedure Good in implementation body"}},
      {"garbage at the top",
       "); := ] end begin .. ;\ntype T = Integer;\nvar X: T;\n",
       {"type T in implementation : Integer", "var X in implementation : T"}},
  });
}

// Equal input must give equal output, down to positions and indexes, and a scanner that is used
// again must behave like a new one. The source has one of everything that fills a table: uses with
// a path, an include, a class, a method body and a with.
TEST(OutlineScanner, TwoScansOfOneTextAreEqual) {
  const char* source =
      "unit U;\ninterface\nuses A, B.C in 'c.pas';\ntype\n  TFoo = class(TBar)\n    F: Integer;\n"
      "    procedure M; virtual;\n  end;\n{$I x.inc}\nimplementation\nprocedure TFoo.M;\nbegin\n"
      "  with Self do F := 1;\nend;\nend.\n";
  const Scanned a = Scan(source);
  const Scanned b = Scan(source);
  EXPECT_EQ(Join(Declarations(a)), Join(Declarations(b)));
  EXPECT_EQ(Join(UsesEntries(a)), Join(UsesEntries(b)));
  EXPECT_EQ(Join(Includes(a)), Join(Includes(b)));
  // Equal sizes are required first, because the loop runs over the indexes of one list and reads
  // the other with them.
  ASSERT_EQ(a.refs.size(), b.refs.size());
  for (std::size_t i = 0; i < a.refs.size(); ++i) {
    EXPECT_EQ(a.refs[i].at, b.refs[i].at);
    EXPECT_EQ(a.refs[i].length, b.refs[i].length);
    EXPECT_EQ(a.refs[i].scope, b.refs[i].scope);
    EXPECT_EQ(a.refs[i].decl, b.refs[i].decl);
    EXPECT_EQ(a.refs[i].role, b.refs[i].role);
    EXPECT_EQ(a.refs[i].inWith, b.refs[i].inWith);
  }
  ASSERT_EQ(a.outline.scopes.size(), b.outline.scopes.size());
  for (std::size_t i = 0; i < a.outline.scopes.size(); ++i) {
    EXPECT_EQ(a.outline.scopes[i].kind, b.outline.scopes[i].kind);
    EXPECT_EQ(a.outline.scopes[i].parent, b.outline.scopes[i].parent);
    EXPECT_EQ(a.outline.scopes[i].owner, b.outline.scopes[i].owner);
  }
  // The same scanner, Reset, gives the same again.
  OutlineScanner scanner;
  PascalLexer lexer;
  std::vector<Token> tokens;
  // The first round resets objects that were never used, the second resets them after a full run,
  // so anything left over from round one would show in the sizes.
  for (int round = 0; round < 2; ++round) {
    scanner.Reset();
    // The lexer carries state from line to line as well, so resetting the scanner alone would not
    // be a fresh start.
    lexer.Reset();
    for (const std::string& line : a.lines) {
      tokens.clear();
      lexer.Lex(line, tokens);
      // A null list asks for no references; the outline has to come out the same as in the run
      // that collected them.
      scanner.Line(line, tokens, nullptr);
    }
    EXPECT_EQ(scanner.outline().declarations.size(), a.outline.declarations.size());
    EXPECT_EQ(scanner.outline().scopes.size(), a.outline.scopes.size());
    // Lines are counted whether or not they hold anything: the source ends in '\n', so a.lines has
    // an empty last entry and that one is included.
    EXPECT_EQ(scanner.outline().lines, a.lines.size());
  }
}

// Names and blanks are measured many bytes at a time, reading on past the
// token they stand in: a name must still end where its token does, before
// a comment, string or directive that touches it, and at the line's end.
TEST(OutlineScanner, NamesEndWhereTheirTokenEnds) {
  struct Case {
    const char* line;  // a statement of the program's block, or a row of a constant table
    std::vector<std::string> uses;
  };
  // Names touch a comment, a string or a directive without a blank between them. If a name were
  // measured by its characters alone, or a blank run past its token, the neighbour could be
  // swallowed or the start moved. The third line begins with 32 blanks, a run long enough for
  // several steps of a wide read, and ends in a name with nothing after it.
  const std::vector<Case> cases = {
      {"  VeryLongIdentifierNumberOne{c}SecondLongIdentifierName := X;",
       {"VeryLongIdentifierNumberOne use implementation", "SecondLongIdentifierName use implementation",
        "X use implementation"}},
      {"  Abc := Def{comment}Ghi + 'text'Jkl(*c*)Mno;",
       {"Abc use implementation", "Def use implementation", "Ghi use implementation", "Jkl use implementation",
        "Mno use implementation"}},
      {"                                {a}Indented{$I-}After := AnotherLongNameAtTheEnd",
       {"Indented use implementation", "After use implementation", "AnotherLongNameAtTheEnd use implementation"}},
      {"  &LongEscapedIdentifierName{c}Q := 1;", {"LongEscapedIdentifierName use implementation", "Q use implementation"}},
  };
  for (const Case& c : cases) {
    // The two lines in front put the text inside the program's block, so that its names are read
    // as statements and land in the implementation scope.
    const Scanned s = Scan(std::string("program P;\nbegin\n") + c.line + "\nend.\n");
    EXPECT_EQ(Join(Uses(s)), Join(c.uses)) << c.line;
  }
  // A long line lexed in slices may have a name cut between two text
  // tokens: each piece is a name of its own, as the tokens say.
  OutlineScanner scanner;
  std::vector<Reference> refs;
  const std::string line = "  AbcdefghijklmnopqrstuvwxyzAbcdefghij := 1;";
  // These tokens are written by hand instead of lexed. One keyword token of length 7 serves both
  // lines: it covers "program" exactly and runs two characters past the end of "begin".
  for (std::string_view head : {"program P;", "begin"}) {
    scanner.Line(head, std::vector<Token>{{TokenKind::kKeyword, 0, 7}}, nullptr);
  }
  // The name takes columns 2 to 37, 36 characters in all, and the cut falls at column 36. The
  // first token thus holds two blanks and 34 characters of the name, the second holds "ij := ",
  // and the literal 1 and the semicolon follow at 42 and 43.
  const std::vector<Token> cut = {{TokenKind::kText, 0, 36}, {TokenKind::kText, 36, 6}, {TokenKind::kInteger, 42, 1},
                                  {TokenKind::kText, 43, 1}};
  scanner.Line(line, cut, &refs);
  // Two pieces are expected, not one joined name: 34 characters at column 2, then 2 characters at
  // column 36.
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].at.column, 2u);
  EXPECT_EQ(refs[0].length, 34u);
  EXPECT_EQ(refs[1].at.column, 36u);
  EXPECT_EQ(refs[1].length, 2u);
  // A table row is read by a quicker path of its own.
  const Scanned t = Scan(
      "program P;\nconst T: array[0..1] of Integer = (\n  LongConstantNameNumberOne{c}, ShortName{d},\n"
      "  0);\nbegin\nend.\n");
  EXPECT_EQ(Join(Uses(t)), Join({"Integer use implementation", "LongConstantNameNumberOne use implementation",
                                 "ShortName use implementation"}));
}

// Reset after Take starts afresh: the room it keeps for declarations
// changes nothing that a fresh scanner would find.
TEST(OutlineScanner, ResetAfterTakeGivesWhatAFreshScannerGives) {
  std::string big = "unit Big;\ninterface\nvar\n";
  // Many declarations first, then a source with few, so that room or entries left from the large
  // run would show up in the small one.
  for (int i = 0; i < 300; ++i) big += "  V" + std::to_string(i) + ": Integer;\n";
  big += "implementation\nend.\n";
  const std::string small = "unit Small;\ninterface\nconst C = 1;\nimplementation\nend.\n";
  OutlineScanner scanner;
  PascalLexer lexer;
  std::vector<Token> tokens;
  std::vector<Reference> refs;
  // Runs one source on the shared scanner and lexer. Reset comes first, so the second call
  // performs Reset on a scanner whose outline has been taken, which is the order under test. The
  // references are cleared too, so that the later count belongs to the last source alone.
  auto run = [&](const std::string& source) {
    scanner.Reset();
    lexer.Reset();
    refs.clear();
    std::size_t from = 0;
    // Requires a source that ends in '\n', as both do: find then always succeeds, and the step to
    // end + 1 reaches the size after the last line. Unlike Scan, this gives no empty line at the
    // end, which adds no declaration or reference.
    while (from < source.size()) {
      const std::size_t end = source.find('\n', from);
      const std::string_view line = std::string_view(source).substr(from, end - from);
      tokens.clear();
      lexer.Lex(line, tokens);
      scanner.Line(line, tokens, &refs);
      from = end + 1;
    }
    return scanner.Take();
  };
  // 300 variables and the unit itself.
  EXPECT_EQ(run(big).declarations.size(), 301u);
  // The scanner goes from 301 declarations to two. Names and positions are then compared with
  // those of a scanner that has seen nothing else.
  const Outline o = run(small);
  const Scanned fresh = Scan(small);
  ASSERT_EQ(o.declarations.size(), fresh.outline.declarations.size());
  for (std::size_t i = 0; i < o.declarations.size(); ++i) {
    EXPECT_EQ(o.declarations[i].name, fresh.outline.declarations[i].name);
    EXPECT_EQ(o.declarations[i].at, fresh.outline.declarations[i].at);
  }
  EXPECT_EQ(o.name, "Small");
  EXPECT_EQ(refs.size(), fresh.refs.size());
}

TEST(OutlineScanner, LinesWithoutTokensArePassedOverButCounted) {
  OutlineScanner scanner;
  std::vector<Reference> refs;
  // The text is a complete declaration, but with an empty token list the scanner has nothing to
  // read. It goes by the tokens and does not look at the text on its own.
  scanner.Line("var X: Integer;", {}, &refs);
  EXPECT_TRUE(refs.empty());
  EXPECT_TRUE(scanner.outline().declarations.empty());
  // The line is still counted, so the positions of the lines after it stay right.
  EXPECT_EQ(scanner.outline().lines, 1u);
  // One scope exists before any declaration, which gives top-level names a scope index from the
  // start.
  EXPECT_EQ(scanner.outline().scopes.size(), 1u);
}

// Whatever the tokens, the outline stays consistent: every index points
// into its table, and each declaration has one declaration reference.
void CheckConsistent(const Outline& o, const std::vector<Reference>& refs) {
  ASSERT_FALSE(o.scopes.empty());
  for (std::size_t i = 0; i < o.scopes.size(); ++i) {
    const Scope& s = o.scopes[i];
    if (i > 0) {
      // A parent has a smaller index than its child, so following parents goes strictly downward
      // and must end. Scope 0 is left out because it is the root.
      ASSERT_LT(s.parent, i);
    }
    if (s.owner != kNoIndex) {
      ASSERT_LT(s.owner, o.declarations.size());
      // Together with the check on declarations below, this makes the link one to one: the scope a
      // declaration opens names it as owner, and no other scope does. A scope may have no owner at
      // all, as the scopes of a unit do.
      ASSERT_EQ(o.declarations[s.owner].members, i) << "scope " << i << " is owned by a declaration that opens another";
    }
  }
  for (std::size_t i = 0; i < o.declarations.size(); ++i) {
    const Declaration& d = o.declarations[i];
    ASSERT_LT(d.scope, o.scopes.size());
    if (d.members != kNoIndex) {
      ASSERT_LT(d.members, o.scopes.size());
      ASSERT_EQ(o.scopes[d.members].owner, i) << d.name << " opens a scope owned by another";
    }
  }
  // Counts declaration references per declaration, as they may come in any order. The references
  // passed in must therefore cover the whole outline and not just its last lines.
  std::vector<int> seen(o.declarations.size());
  for (const Reference& r : refs) {
    ASSERT_LT(r.scope, o.scopes.size());
    if (r.role == RefRole::kDeclaration) {
      ASSERT_LT(r.decl, o.declarations.size());
      ++seen[r.decl];
    }
  }
  for (int n : seen) ASSERT_EQ(n, 1);
  for (const UsesEntry& u : o.uses) ASSERT_LT(u.scope, o.scopes.size());
  for (const IncludeEntry& e : o.includes) ASSERT_LT(e.scope, o.scopes.size());
}

// Looks for inputs that break the tables, without saying what should be found. The checks are the
// general ones of CheckConsistent, and a crash or an endless loop would fail the test as well.
TEST(OutlineScanner, SurvivesRandomTokensAndWords) {
  // Mostly keywords that open or close something, so that random rows nest, break off and collide
  // often. Among the rest are an escaped keyword, a directive, a comment and a two-byte UTF-8
  // letter.
  static constexpr std::string_view kPieces[] = {
      "unit", "interface", "implementation", "type", "class", "record", "object", "end", "begin", "var", "const",
      "procedure", "function", "property", "read", "case", "of", "with", "do", "if", "else", "uses", "in",
      "private", "strict", "operator", "generic", "specialize", "helper", "for", "asm", "try", "repeat",
      "until", "initialization", "label", "X", "TFoo", "&begin", "A.B", "(", ")", "[", "]", "<", ">", ";",
      ":", ",", ".", "=", ":=", "..", "^", "@", "'s'", "1", "{$I x}", "{c}", " ", "+", "#13", "\xC3\xA9"};
  // The seed is fixed, and the C++ standard defines the numbers this engine yields, so a failing
  // run can be repeated exactly.
  std::mt19937 random(12345);
  std::vector<Reference> refs;
  std::vector<Token> tokens;
  for (int source = 0; source < 4; ++source) {
    OutlineScanner scanner;
    PascalLexer lexer;
    // Cleared per source and not per line, because the consistency check needs the references of
    // the whole outline.
    refs.clear();
    for (int n = 0; n < 1500; ++n) {
      std::string line;
      // From 0 to 23 pieces, so empty lines occur too. A blank follows a piece about half the
      // time; otherwise two pieces may run together into another word or sign.
      const int words = static_cast<int>(random() % 24);
      for (int w = 0; w < words; ++w) {
        line += kPieces[random() % std::size(kPieces)];
        if (random() % 2) line += ' ';
      }
      tokens.clear();
      // Sources 0 and 2 go through the real lexer; sources 1 and 3 get tokens that need not fit
      // the text at all, which shows whether the scanner leans on the lexer being right.
      if (source % 2 == 0) {
        lexer.Lex(line, tokens);
      } else {
        // Tokens of random kinds and extents, some past the line's end.
        for (std::size_t at = 0; at < line.size() + 2;) {
          const std::size_t len = 1 + random() % 6;
          tokens.push_back(Token{static_cast<TokenKind>(random() % 13), at, len});
          at += len;
        }
      }
      scanner.Line(line, tokens, &refs);
    }
    CheckConsistent(scanner.outline(), refs);
  }
}

// Structured types spelled out where a routine's heading names a type: the
// routine owns its own scope, the unnamed type's members belong to no one.
TEST(OutlineScanner, AnUnnamedTypeInAHeadingOwnsNoDeclaration) {
  // The unnamed type stands as a result type, as a parameter's type and as the result of a method;
  // the first source also breaks off before the object is closed.
  for (const char* source : {
           "\nprocedure L:object\n",
           "function F: record A: Integer; end;\nbegin\nend;\n",
           "procedure P(X: object Y: Integer; end);\nbegin\nend;\n",
           "type T = class\n  function M: record A: Integer; end;\nend;\n",
       }) {
    // Adds the source to the failures below, since the messages of CheckConsistent do not tell
    // which source they came from.
    SCOPED_TRACE(source);
    const Scanned s = Scan(source);
    CheckConsistent(s.outline, s.refs);
  }
}

TEST(OutlineScanner, DeepNestingStaysBounded) {
  std::string source = "type\n";
  // Each round opens two records, the named one and the one its field A is made of, and closes
  // neither: 10000 levels in all.
  for (int i = 0; i < 5000; ++i) source += "T" + std::to_string(i) + " = record A: record\n";
  source += "procedure P; begin\n";
  // Then 5000 open withs, each with two open begins and an if, so the nesting of statements is
  // tested as well as that of types.
  for (int i = 0; i < 5000; ++i) source += "with X do begin if Y then begin\n";
  const Scanned s = Scan(source);
  CheckConsistent(s.outline, s.refs);
  // Had each record opened a scope there would be at least 10000. The limit of 400 shows that past
  // some depth no new ones are made, and the tables must agree with each other even then.
  EXPECT_LT(s.outline.scopes.size(), 400u);
}

// Not a test: the throughput check over a whole tree. Run with
// --gtest_also_run_disabled_tests and OUTLINE_TREE=/usr/share/fpcsrc.
TEST(OutlineScanner, DISABLED_ScansATree) {
  const char* root = std::getenv("OUTLINE_TREE");
  // Without the variable there is no tree to read, so the run is reported as skipped and not as
  // passed.
  if (!root) GTEST_SKIP();
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char can have for bytes outside ASCII. Lower case makes .PAS and .pas count alike.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".pas" || ext == ".pp" || ext == ".inc" || ext == ".lpr" || ext == ".dpr" || ext == ".p") {
      paths.push_back(entry.path().string());
    }
  }
  DecodedInput input;
  PascalLexer lexer;
  OutlineScanner scanner;
  std::vector<Reference> refs;
  std::uint64_t bytes = 0, lines = 0, decls = 0, references = 0, uses = 0, includes = 0, bodies = 0;
  // Each file is read into memory first, then lexed (timed), then scanned
  // (timed) from the lexer's tokens, so that the two costs are apart.
  std::string text;
  // The lines are stored in text one after another without separators. An entry is the offset
  // where its line ends, and the next line starts at that same offset: "ab" and "c" give the text
  // "abc" and the ends 2 and 3.
  std::vector<std::size_t> lineEnds;
  std::vector<Token> tokens;
  // The same scheme for tokens: the tokens of line i run from the previous entry up to this one.
  // Columns inside the tokens still count from the start of their own line.
  std::vector<std::size_t> tokenEnds;
  // Thread CPU time: the machine may be busy with other work.
  const auto now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::nanoseconds(std::chrono::seconds(t.tv_sec)) + std::chrono::nanoseconds(t.tv_nsec);
  };
  std::chrono::nanoseconds lexTime{}, scanTime{};
  for (const std::string& path : paths) {
    // Open reports failure by a result that tests true; such a file is left out of the byte and
    // line totals, though it stays in the file count.
    if (input.Open(path, EncodingOptions{})) continue;
    text.clear();
    lineEnds.clear();
    std::string_view line;
    while (input.ReadLine(line)) {
      // The text is copied before the next ReadLine, so that the timed parts below work on memory
      // alone and reading and decoding are not measured.
      text += line;
      lineEnds.push_back(text.size());
    }
    input.Close();
    // Adds one byte per line for the line break that is not stored. The figure counts the decoded
    // text.
    bytes += text.size() + lineEnds.size();
    // Clearing keeps the memory of the vectors, so after the first large files little time goes
    // into growing them.
    tokens.clear();
    tokenEnds.clear();
    const auto t0 = now();
    lexer.Reset();
    std::size_t from = 0;
    for (std::size_t end : lineEnds) {
      // Tokens are not cleared between lines here: the lexer appends those of the whole file, and
      // tokenEnds records where each line's share stops.
      lexer.Lex(std::string_view(text).substr(from, end - from), tokens);
      tokenEnds.push_back(tokens.size());
      from = end;
    }
    const auto t1 = now();
    scanner.Reset();
    from = 0;
    std::size_t tokenFrom = 0;
    for (std::size_t i = 0; i < lineEnds.size(); ++i) {
      // Cleared per line, since only the number of references is wanted. Keeping them would add
      // the cost of a growing list to the time of the scan.
      refs.clear();
      scanner.Line(std::string_view(text).substr(from, lineEnds[i] - from),
                   std::span<const Token>(tokens).subspan(tokenFrom, tokenEnds[i] - tokenFrom), &refs);
      references += refs.size();
      from = lineEnds[i];
      tokenFrom = tokenEnds[i];
    }
    const auto t2 = now();
    lexTime += t1 - t0;
    scanTime += t2 - t1;
    // Refers to the scanner's own outline, without taking it, so the figures have to be read
    // before the Reset for the next file.
    const Outline& o = scanner.outline();
    lines += o.lines;
    decls += o.declarations.size();
    uses += o.uses.size();
    includes += o.includes.size();
    // Adding the flag counts 1 for a declaration with a body and 0 for one without.
    for (const Declaration& d : o.declarations) bodies += d.body;
  }
  using Ms = std::chrono::duration<double, std::milli>;
  std::cout << paths.size() << " files, " << bytes << " bytes, " << lines << " lines\n"
            << decls << " declarations (" << bodies << " with a body), " << references << " references, "
            << uses << " uses entries, " << includes << " includes\n"
            << "lex " << Ms(lexTime).count() << " ms, scan " << Ms(scanTime).count() << " ms\n";
}

}  // namespace
}  // namespace vtx
