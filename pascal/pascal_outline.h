// The declaration scanner behind site mode: reads a Pascal source line by
// line, with the tokens the lexer gave for each line, and finds what a code
// browser links: the file's own name, its uses clauses, its include
// directives, every declaration with the scope it lives in, and each
// identifier that may refer to a declaration, with the scope it stands in.
//
// It is not a compiler: it follows the shape of declarations and blocks,
// never types of expressions, and where it is unsure it records nothing.
// One object reads one source at a time on one thread; the scan is
// deterministic, so two scans of the same text give the same scopes, the
// same declarations and the same references in the same order.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pascal/pascal_lexer.h"

namespace vtx {

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// A place in the source: the line (from 0) and the byte offset in it.
struct SourcePos {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const SourcePos&, const SourcePos&) = default;
  friend auto operator<=>(const SourcePos&, const SourcePos&) = default;
};

enum class DeclKind : std::uint8_t {
  kUnit,         // the file's own name after unit ...
  kProgram,      // ... program
  kLibrary,      // ... library
  kPackage,      // ... package
  kType,         // a type not named below: alias, enumeration, set, pointer, array, procedural
  kClass,        // class, also class helper
  kRecord,       // record, also record helper
  kObject,       // object
  kInterface,    // interface, dispinterface
  kConst,        // const, resourcestring, and the values of an enumeration
  kVar,          // var, threadvar
  kField,        // a field of a structured type
  kProcedure,
  kFunction,
  kConstructor,
  kDestructor,
  kOperator,     // class operator, operator
  kProperty,
  kParameter,
  kLabel,
};

// A short lower-case word for kind ("unit", "class", "function", ...), as
// the search and the declaration lists show it.
std::string_view DeclKindName(DeclKind kind);

// True for the kinds of routines: procedure, function, constructor,
// destructor and operator.
constexpr bool IsRoutineKind(DeclKind kind) {
  return kind == DeclKind::kProcedure || kind == DeclKind::kFunction || kind == DeclKind::kConstructor ||
         kind == DeclKind::kDestructor || kind == DeclKind::kOperator;
}

enum class ScopeKind : std::uint8_t {
  kInterface,       // a unit's interface section
  kImplementation,  // a unit's implementation (with initialization and finalization),
                    // or the whole of a program, library, package or include file
  kMembers,         // the fields, methods, properties and nested types of a structured type
  kRoutine,         // a routine's parameters, local declarations and body
};

struct Scope {
  ScopeKind kind = ScopeKind::kImplementation;
  // The enclosing scope: a unit's implementation has its interface as
  // parent; scopes[0] (the file's first section) has none.
  std::uint32_t parent = kNoIndex;
  // The declaration that opens the scope (the type or the routine);
  // kNoIndex for the file's sections.
  std::uint32_t owner = kNoIndex;
  friend bool operator==(const Scope&, const Scope&) = default;
};

// How a declaration's type is spelled around the name typeName holds.
enum class TypeForm : std::uint8_t {
  kName,     // the type is typeName itself (for a generic's specialisation, the generic)
  kPointer,  // ^typeName
  kArray,    // an array of typeName
};

struct Declaration {
  std::string name;    // as written
  DeclKind kind = DeclKind::kType;
  SourcePos at;        // where the name is
  std::uint32_t scope = 0;            // the scope it is declared in
  std::uint32_t members = kNoIndex;   // the scope it opens: a structured type's members,
                                      // a routine's parameters and locals
  // A method body's type part: "TFoo" of procedure TFoo.Bar, "TOuter.TInner"
  // of TOuter.TInner.Bar; a helper's extended type: "TFoo" of class helper
  // for TFoo; empty for every other declaration.
  std::string qualifier;
  // Variables, fields, parameters, properties, typed constants and function
  // results: the type when it is written as one (possibly dotted) name, such
  // as "TStrings" or "Classes.TStrings", or as a pointer to one, an array of
  // one or a specialisation of a generic ("TList" of TList<Integer>), as
  // form says. Other types (kType): the same of what they name, for an
  // alias, a pointer type, an array type or a specialisation. Classes,
  // objects and interfaces: the first ancestor named in the parentheses.
  // Empty otherwise.
  std::string typeName;
  // A routine with its block here; false for a forward, external or
  // interface heading and for a method heading in a type.
  bool body = false;
  // (Bit-fields: a tree holds millions of declarations.)
  TypeForm form : 2 = TypeForm::kName;  // how typeName is spelled in the type
  bool optional : 1 = false;   // a parameter with a default value
  bool overload : 1 = false;   // a routine with the overload directive
  bool isDefault : 1 = false;  // an array property with the default directive
  // A function: how many lines below its name its result type is written,
  // where a heading spans lines (the place find-declaration gives Result).
  std::uint16_t resultLines = 0;
  // The conditional branch ({$ifdef} ... {$else} ...) it is declared in
  // (Outline::branches); kNoIndex outside every one.
  std::uint32_t branch = kNoIndex;
  friend bool operator==(const Declaration&, const Declaration&) = default;
};

struct UsesEntry {
  std::string name;             // the unit's name, dotted, without blanks or comments
  SourcePos at;                 // its first letter
  std::uint32_t length = 0;     // bytes from there to its last letter, on that line
  std::string inPath;           // the text of an in 'path' clause; empty without one
  SourcePos inAt;               // where that string's opening quote is
  std::uint32_t inLength = 0;   // bytes of the string, quotes included
  std::uint32_t scope = 0;      // the section whose clause lists it
  friend bool operator==(const UsesEntry&, const UsesEntry&) = default;
};

struct IncludeEntry {
  std::string name;          // the file named by {$I name} or {$INCLUDE name}, quotes removed
  SourcePos at;              // where the name starts inside the directive
  std::uint32_t length = 0;  // bytes of the name as written (quotes included)
  std::uint32_t scope = 0;   // the scope the directive stands in
  friend bool operator==(const IncludeEntry&, const IncludeEntry&) = default;
};

enum class RefRole : std::uint8_t {
  kUse,          // an identifier that may name a declaration
  kMember,       // an identifier right after a dot whose left side is the reference just before
  kDeclaration,  // the name of declarations[decl], where it is declared
};

// What an argument of a call is, as far as its text tells.
enum class ArgKind : std::uint8_t {
  kOther = 0,
  kString,   // a string or character literal ('abc', #13), or a sum of them
  kInteger,  // an integer literal, signed or not
  kFloat,    // a real literal
  kBracket,  // [ ... ]: an open array or a set
  kNil,
  kName,     // one identifier, alone
};
inline constexpr std::uint8_t kUnknownArgs = 0xFF;
inline constexpr std::size_t kKnownArgs = 4;  // arguments whose kind a call keeps

// What a postfix operation does to the expression on its left.
enum class PostfixOp : std::uint8_t {
  kCall = 1,   // (...): a call, or a typecast of a type
  kIndex = 2,  // [...]
  kDeref = 3,  // ^
};
inline constexpr std::uint8_t kMaxPostfixOps = 8;

struct Reference {
  SourcePos at;
  std::uint32_t length = 0;        // bytes of the identifier (an & before it is not counted)
  std::uint32_t scope = 0;         // the innermost scope at this point
  std::uint32_t decl = kNoIndex;   // kDeclaration: the declaration named here
  RefRole role = RefRole::kUse;
  // Inside the body of a with statement, where an unqualified name may be
  // a field of the record the statement opens.
  bool inWith = false;
  // The innermost with statement (Outline::withs) whose body holds this
  // use, or whose head holds it after its first expression (with A, B do
  // opens A for B); kNoIndex outside every with statement.
  std::uint32_t withId = kNoIndex;
  // This reference ends one of the expressions of with statement withOf
  // ("B" of with A.B do), which opens the members of its type, or starts
  // one that goes on with withOpCount postfix operations ("P" of with P^
  // do, withOps as PostfixOp pairs of bits); kNoIndex for every other
  // reference.
  std::uint32_t withOf = kNoIndex;
  std::uint16_t withOps = 0;
  std::uint8_t withOpCount = 0;
  // A use right after the word inherited: a member of the ancestors of the
  // method's class, not of the class itself.
  bool inherited = false;
  // A kMember whose left side is an expression, not the reference before
  // it: the reference at leftAt with opCount postfix operations applied in
  // order, two bits each from the lowest of ops (a PostfixOp). T(x).M,
  // A[i].M, P^.M, F(x).M, and (x as T).M (T with none).
  bool postfix = false;
  std::uint8_t opCount = 0;
  std::uint16_t ops = 0;
  SourcePos leftAt;
  // A use or member followed by a call's parentheses closed on the same
  // line: how many arguments the call passes (kUnknownArgs otherwise), the
  // kinds of the first kKnownArgs of them, and for a kName argument the
  // column of its identifier.
  std::uint8_t args = kUnknownArgs;
  std::array<ArgKind, kKnownArgs> argKinds{};
  std::array<std::uint32_t, kKnownArgs> argAt{};
};

// A with statement: the with statement whose body holds it, and how many
// expressions it names, of which how many are plain names or chains of
// names (A, A.B.C), whose types a reader can know.
struct WithStatement {
  std::uint32_t parent = kNoIndex;
  std::uint32_t items = 0;
  std::uint32_t known = 0;
  friend bool operator==(const WithStatement&, const WithStatement&) = default;
};

// A {$mode} directive of a known mode.
struct ModeDirective {
  SourcePos at;  // where the directive starts
  PascalMode mode = PascalMode::kDelphi;
  friend bool operator==(const ModeDirective&, const ModeDirective&) = default;
};

// One branch of a conditional: the text between {$ifdef}, {$ifndef},
// {$if} or {$ifopt} and the {$else}, {$elseif} or {$endif} after it, or
// between those. The branches of one conditional share its group; a
// branch inside another has that one as parent.
struct CondBranch {
  std::uint32_t parent = kNoIndex;
  std::uint32_t group = 0;
  // The text the branch holds: from just after the directive that opens
  // it to the start of the directive that ends it (the end of the source
  // while none has).
  SourcePos from;
  SourcePos to{0xFFFFFFFFu, 0};
  friend bool operator==(const CondBranch&, const CondBranch&) = default;
};

// The directives that decide which text a compiler reads, in the order
// they stand, for a reading that follows them (the site's targets).
enum class DirectiveKind : std::uint8_t {
  kIfDef,   // {$ifdef NAME}
  kIfNDef,  // {$ifndef NAME}
  kIf,      // {$if EXPRESSION}, also {$ifc}
  kIfOpt,   // {$ifopt X+}
  kElseIf,  // {$elseif EXPRESSION}, also {$elifc}
  kElse,
  kEndIf,   // also {$ifend}
  kDefine,  // {$define NAME} or {$define NAME := VALUE}, also {$setc}
  kUndef,
  kMode,    // {$mode NAME}
  kInclude, // an include directive: Outline::includes[index]
};

struct CondDirective {
  DirectiveKind kind = DirectiveKind::kEndIf;
  // The branch a conditional directive opens (Outline::branches), kNoIndex
  // where the nesting is too deep to tell; the include entry of kInclude.
  std::uint32_t index = kNoIndex;
  // What follows the directive's name, blanks around it and the closing
  // mark removed: the name, expression or mode.
  std::string text;
  friend bool operator==(const CondDirective&, const CondDirective&) = default;
};

// Whether every reading of the source that holds branch inner holds branch
// outer too: outer is inner, or inner lies inside it; kNoIndex (outside
// every conditional) holds every branch.
bool BranchHolds(const std::vector<CondBranch>& branches, std::uint32_t outer, std::uint32_t inner);

// What one source declares and refers to.
struct Outline {
  // The kind and name of the file's heading (unit, program, library,
  // package); name is empty when the file has none, as an include file.
  DeclKind kind = DeclKind::kUnit;
  std::string name;
  std::vector<Scope> scopes;               // never empty: scopes[0] is the first section
  std::vector<Declaration> declarations;  // in source order
  std::vector<UsesEntry> uses;            // in source order
  std::vector<IncludeEntry> includes;     // in source order
  std::vector<WithStatement> withs;       // in source order
  std::vector<CondBranch> branches;       // in source order
  std::vector<CondDirective> directives;  // in source order
  std::vector<ModeDirective> modes;       // in source order
  std::uint32_t lines = 0;                 // lines read
  // The first {$mode} the source names, in lower case ("objfpc",
  // "delphi"); empty when it names none.
  std::string mode;
  friend bool operator==(const Outline&, const Outline&) = default;
};

class OutlineScanner {
 public:
  OutlineScanner();
  ~OutlineScanner();
  OutlineScanner(OutlineScanner&&) noexcept;
  OutlineScanner& operator=(OutlineScanner&&) noexcept;

  // Back to the start of a source.
  void Reset();

  // Whether the outlines keep their directives (Outline::directives), which
  // only a reading for a target needs; they do until told otherwise, from
  // source to source.
  void KeepDirectives(bool keep);

  // Reads one line (UTF-8, without its line end) with its tokens, as
  // PascalLexer::Lex gave them. When refs is given, appends the references
  // of this line to it, in the order they stand. A line given with no
  // tokens (one too long to lex whole) is passed over. Never fails.
  void Line(std::string_view line, std::span<const Token> tokens, std::vector<Reference>* refs);

  // What was found so far; after the last line, the whole source's.
  const Outline& outline() const { return outline_; }
  // Hands the outline over, its lists cut to their size (a tree's outlines
  // are kept side by side, and the room made ahead for one source's
  // declarations would be lost in every smaller one); the scanner must be
  // Reset before the next source.
  Outline Take();

 private:
  struct State;  // the parse state carried from line to line, in pascal/outline_state.h
  Outline outline_;
  std::unique_ptr<State> state_;
};

}  // namespace vtx
