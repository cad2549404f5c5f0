// The words the html5 lexer looks up: the reserved words of Delphi 12 and
// Free Pascal 3.2, and the directive words that are keywords only where they
// act as directives. One compile-time WordTable holds them all, behind a
// length, first- and last-letter filter, so most words cost one table test;
// a second table, with a slot of its own for every entry, serves words in a
// padded line. Read-only constant data, safe to share between threads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/word_table.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vtx::pascal {

// One value per entry of kWordTexts, in the same order (the count and some
// entries are checked below).
// Everything before kFirstDirective is a reserved word.
enum class Word : std::uint8_t {
  // Reserved words: always keywords outside assembler.
  kAnd, kArray, kAs, kAsm, kBegin, kCase, kClass, kConst, kConstructor, kDestructor, kDispinterface,
  kDiv, kDo, kDownto, kElse, kEnd, kExcept, kExports, kFile, kFinalization, kFinally, kFor,
  kFunction, kGoto, kIf, kImplementation, kIn, kInherited, kInitialization, kInline, kInterface,
  kIs, kLabel, kLibrary, kMod, kNil, kNot, kObject, kOf, kOperator, kOr, kPacked,
  kProcedure, kProgram, kProperty, kRaise, kRecord, kRepeat, kResourcestring, kSet, kShl, kShr,
  kString, kThen, kThreadvar, kTo, kTry, kType, kUnit, kUntil, kUses, kVar, kWhile, kWith, kXor,
  // Directive words of Delphi.
  kAbsolute, kAbstract, kAssembler, kAutomated, kCdecl, kContains, kDefault, kDelayed, kDeprecated,
  kDispid, kDynamic, kExperimental, kExport, kExternal, kFar, kFinal, kForward, kHelper,
  kImplements, kIndex, kLocal, kMessage, kName, kNear, kNodefault, kOverload, kOverride, kPackage,
  kPascal, kPlatform, kPrivate, kProtected, kPublic, kPublished, kRead, kReadonly, kReference,
  kRegister, kReintroduce, kRequires, kResident, kSafecall, kSealed, kStatic, kStdcall, kStored,
  kStrict, kUnsafe, kVarargs, kVirtual, kWinapi, kWrite, kWriteonly,
  // Words that read as keywords only where they stand for one: on in an
  // exception handler, out in a parameter list (neither compiler reserves them).
  kOn, kOut,
  // Directive words of Free Pascal.
  kAlias, kCppdecl, kCvar, kEnumerator, kGeneric, kInterrupt, kIocheck, kMwpascal, kNoreturn,
  kNostackframe, kOldfpccall, kSoftfloat, kSpecialize, kWeakexternal, kVectorcall,
  kAt, kBitpacked, kCompilerproc, kConstref, kInternconst, kInternproc, kNested, kObjccategory,
  kObjcclass, kObjcprotocol, kOtherwise, kRtlproc, kSyscall, kUnimplemented,
};

inline constexpr Word kFirstDirective = Word::kAbsolute;

// Upper case, as WordTable wants them; the order is that of Word.
inline constexpr auto kWordTexts = std::to_array<std::string_view>({
    "AND", "ARRAY", "AS", "ASM", "BEGIN", "CASE", "CLASS", "CONST", "CONSTRUCTOR", "DESTRUCTOR",
    "DISPINTERFACE", "DIV", "DO", "DOWNTO", "ELSE", "END", "EXCEPT", "EXPORTS", "FILE",
    "FINALIZATION", "FINALLY", "FOR", "FUNCTION", "GOTO", "IF", "IMPLEMENTATION", "IN", "INHERITED",
    "INITIALIZATION", "INLINE", "INTERFACE", "IS", "LABEL", "LIBRARY", "MOD", "NIL", "NOT", "OBJECT",
    "OF", "OPERATOR", "OR", "PACKED", "PROCEDURE", "PROGRAM", "PROPERTY", "RAISE",
    "RECORD", "REPEAT", "RESOURCESTRING", "SET", "SHL", "SHR", "STRING", "THEN", "THREADVAR", "TO",
    "TRY", "TYPE", "UNIT", "UNTIL", "USES", "VAR", "WHILE", "WITH", "XOR",
    "ABSOLUTE", "ABSTRACT", "ASSEMBLER", "AUTOMATED", "CDECL", "CONTAINS", "DEFAULT", "DELAYED",
    "DEPRECATED", "DISPID", "DYNAMIC", "EXPERIMENTAL", "EXPORT", "EXTERNAL", "FAR", "FINAL",
    "FORWARD", "HELPER", "IMPLEMENTS", "INDEX", "LOCAL", "MESSAGE", "NAME", "NEAR", "NODEFAULT",
    "OVERLOAD", "OVERRIDE", "PACKAGE", "PASCAL", "PLATFORM", "PRIVATE", "PROTECTED", "PUBLIC",
    "PUBLISHED", "READ", "READONLY", "REFERENCE", "REGISTER", "REINTRODUCE", "REQUIRES", "RESIDENT",
    "SAFECALL", "SEALED", "STATIC", "STDCALL", "STORED", "STRICT", "UNSAFE", "VARARGS", "VIRTUAL",
    "WINAPI", "WRITE", "WRITEONLY",
    "ON", "OUT",
    "ALIAS", "CPPDECL", "CVAR", "ENUMERATOR", "GENERIC", "INTERRUPT", "IOCHECK", "MWPASCAL",
    "NORETURN", "NOSTACKFRAME", "OLDFPCCALL", "SOFTFLOAT", "SPECIALIZE", "WEAKEXTERNAL",
    "VECTORCALL",
    "AT", "BITPACKED", "COMPILERPROC", "CONSTREF", "INTERNCONST", "INTERNPROC", "NESTED", "OBJCCATEGORY",
    "OBJCCLASS", "OBJCPROTOCOL", "OTHERWISE", "RTLPROC", "SYSCALL", "UNIMPLEMENTED"});

inline constexpr detail::WordTable kWords(kWordTexts);

// Case folding for comparisons with the entries, which hold only the
// letters A to Z: clearing bit 5 maps a and A alike to A, and maps no byte
// that is not a letter onto one. Cheaper than AsciiUpper's test per byte.
constexpr unsigned Fold(char c) { return static_cast<unsigned char>(c) & 0xDFu; }

// Bit (z & 31) of kEnds[n][a & 31]: some entry of length n starts with the
// letter a and ends with z. WordTable's own filter knows only the first
// letter and lets half of all identifiers through to a probe; with the last
// letter too, few that are no word get that far. Indexing by the low five
// bits needs no range tests; a byte that is no letter may pass the filter,
// never the comparison.
inline constexpr auto kEnds = [] {
  std::array<std::array<std::uint32_t, 32>, 32> bits{};
  for (std::string_view w : kWordTexts) bits[w.size()][w[0] & 31] |= std::uint32_t{1} << (w.back() & 31);
  return bits;
}();

// The Word that text equals, ASCII letters compared without case, or -1.
// Probes kWords' slots the way WordTable::Find does (a word that matches is
// all letters, so Fold gives the same hash as AsciiUpper), with the cheaper
// filter and fold: this runs for every word of a source.
constexpr int FindWord(std::string_view text) {
  const std::size_t size = text.size();
  if (size - 2 > kEnds.size() - 3) return -1;  // size < 2 or size > 31
  const unsigned first = Fold(text[0]);
  const unsigned last = Fold(text[size - 1]);
  if (!((kEnds[size][first & 31] >> (last & 31)) & 1)) return -1;
  const std::uint32_t hash =
      (first * 97u) ^ (Fold(text[1]) * 13u) ^ (last * 59u) ^ (static_cast<std::uint32_t>(size) * 151u);
  for (std::size_t at = hash & (detail::kSlots - 1);; at = (at + 1) & (detail::kSlots - 1)) {
    const int index = kWords.slot[at];
    if (index < 0) return -1;
    const std::string_view entry = kWordTexts[static_cast<std::size_t>(index)];
    if (entry.size() != size) continue;
    std::size_t k = 0;
    while (k < size && Fold(text[k]) == static_cast<unsigned char>(entry[k])) ++k;
    if (k == size) return index;
  }
}

// ---- The lookup for a word inside a padded line ----------------------------
//
// The lexer's fast path knows that 16 bytes may be read from where a word
// starts (the line is followed by padding). The first eight bytes, folded
// and cut to the word's length, plus the length, multiplied by kWordHashMul
// and shifted, give a slot no two entries share; one folded 16-byte compare
// with the entry there then decides. FindWord stays the plain form of the
// same rule, and the two must agree on every input.

inline constexpr unsigned kWordHashBits = 10;
inline constexpr std::uint64_t kWordHashMul = 0xf2dba84e7c125b35u;
// The slot value where no entry lands: the index of an empty entry.
inline constexpr std::uint8_t kNoEntry = static_cast<std::uint8_t>(kWordTexts.size());

// The key of a word whose first min(size, 8) bytes, each already folded,
// are the low bytes of folded8 (the rest zero).
constexpr std::uint32_t WordSlot(std::uint64_t folded8, std::size_t size) {
  return static_cast<std::uint32_t>(((folded8 + size) * kWordHashMul) >> (64 - kWordHashBits));
}

constexpr std::uint64_t FoldedPrefix(std::string_view text) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < text.size() && i < 8; ++i) key |= std::uint64_t{Fold(text[i])} << (8 * i);
  return key;
}

// Slot to entry index, kNoEntry where none lands.
inline constexpr auto kWordSlots = [] {
  std::array<std::uint8_t, std::size_t{1} << kWordHashBits> slots{};
  for (auto& s : slots) s = kNoEntry;
  for (std::size_t i = 0; i < kWordTexts.size(); ++i) {
    slots[WordSlot(FoldedPrefix(kWordTexts[i]), kWordTexts[i].size())] = static_cast<std::uint8_t>(i);
  }
  return slots;
}();

// Each entry's text in 16 zero-padded bytes, and its length; one more
// entry at kNoEntry has length 0, which no word has.
struct alignas(16) PaddedEntry {
  char text[16];
  std::uint8_t size;
};
inline constexpr auto kPaddedEntries = [] {
  std::array<PaddedEntry, kWordTexts.size() + 1> entries{};
  for (std::size_t i = 0; i < kWordTexts.size(); ++i) {
    for (std::size_t k = 0; k < kWordTexts[i].size(); ++k) entries[i].text[k] = kWordTexts[i][k];
    entries[i].size = static_cast<std::uint8_t>(kWordTexts[i].size());
  }
  return entries;
}();

// No two entries share a slot, each fits the padded compare, and every
// index fits a slot's byte.
static_assert([] {
  if (kWordTexts.size() >= 255) return false;
  std::array<bool, std::size_t{1} << kWordHashBits> used{};
  for (std::string_view w : kWordTexts) {
    const std::uint32_t slot = WordSlot(FoldedPrefix(w), w.size());
    if (used[slot] || w.size() > 15) return false;
    used[slot] = true;
  }
  return true;
}());

// The Word that the size bytes at word (size > 0) equal, as FindWord gives
// it, or -1. 16 bytes from word must be readable; those past size take no
// part. The kEnds filter turns most identifiers away; a word that passes it
// costs one slot and one compare, without probing or a loop.
inline int FindWordPadded(const char* word, std::size_t size) {
#if defined(__SSE2__)
  if (size - 2 > 13) return -1;  // shorter or longer than every entry
  if (!((kEnds[size][Fold(word[0]) & 31] >> (Fold(word[size - 1]) & 31)) & 1)) return -1;
  // x86 is little-endian, as FoldedPrefix builds the key.
  std::uint64_t head;
  std::memcpy(&head, word, sizeof head);
  const std::size_t keep = size < 8 ? size : 8;
  head &= 0xDFDFDFDFDFDFDFDFu & (~std::uint64_t{0} >> (64 - 8 * keep));
  const unsigned index = kWordSlots[WordSlot(head, size)];
  const PaddedEntry& entry = kPaddedEntries[index];
  const __m128i text = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(word)),
                                     _mm_set1_epi8(static_cast<char>(0xDF)));
  const __m128i want = _mm_load_si128(reinterpret_cast<const __m128i*>(entry.text));
  const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(text, want)));
  const unsigned need = (1u << size) - 1;
  const bool found = (entry.size == size) & ((equal & need) == need);
  return found ? static_cast<int>(index) : -1;
#else
  return FindWord(std::string_view(word, size));
#endif
}

constexpr bool IsReserved(Word w) { return w < kFirstDirective; }

// Calling conventions: the directive words that may follow a procedural
// type's heading before its ";" (function(X: Integer): Integer stdcall;).
constexpr bool IsCallingConvention(Word w) {
  switch (w) {
    case Word::kCdecl: case Word::kStdcall: case Word::kSafecall: case Word::kRegister:
    case Word::kPascal: case Word::kWinapi: case Word::kCppdecl: case Word::kMwpascal:
    case Word::kOldfpccall: case Word::kVectorcall: case Word::kSoftfloat:
      return true;
    default:
      return false;
  }
}

// The words that open a class section.
constexpr bool IsSectionWord(Word w) {
  return w == Word::kPrivate || w == Word::kProtected || w == Word::kPublic || w == Word::kPublished ||
         w == Word::kAutomated;
}

// The specifiers of a property declaration.
constexpr bool IsPropertyWord(Word w) {
  switch (w) {
    case Word::kRead: case Word::kWrite: case Word::kDefault: case Word::kNodefault:
    case Word::kStored: case Word::kIndex: case Word::kImplements: case Word::kReadonly:
    case Word::kWriteonly: case Word::kDispid:
      return true;
    default:
      return false;
  }
}

// Property specifiers followed by an argument (a field, method, value or
// interface name), which is never itself a specifier: read Index.
constexpr bool PropertyWordTakesArgument(Word w) {
  return w == Word::kRead || w == Word::kWrite || w == Word::kStored || w == Word::kIndex ||
         w == Word::kImplements || w == Word::kDefault || w == Word::kDispid;
}

// Routine directives followed by an argument that may be any identifier:
// message WM_PAINT, name Name, index Index.
constexpr bool DirectiveTakesArgument(Word w) {
  return w == Word::kMessage || w == Word::kDispid || w == Word::kName || w == Word::kIndex ||
         w == Word::kAbsolute;  // X: T absolute Name
}

// The directives of a routine that Free Pascal also takes without the ";"
// before them: procedure P(X: Integer) virtual; function F: T cdecl external;
constexpr bool IsRoutineDirective(Word w) {
  switch (w) {
    case Word::kVirtual: case Word::kDynamic: case Word::kOverride: case Word::kOverload:
    case Word::kReintroduce: case Word::kAbstract: case Word::kExternal: case Word::kForward:
    case Word::kAssembler: case Word::kExport: case Word::kStatic: case Word::kMessage:
    case Word::kFinal: case Word::kNoreturn: case Word::kCompilerproc: case Word::kInternproc:
    case Word::kRtlproc: case Word::kSyscall: case Word::kWeakexternal: case Word::kNostackframe:
      return true;
    default:
      return IsCallingConvention(w);
  }
}

// Every entry is upper case, unique, and at the index of its Word.
static_assert([] {
  for (std::size_t i = 0; i < kWordTexts.size(); ++i) {
    if (kWords.Find(kWordTexts[i]) != static_cast<int>(i)) return false;
    for (char c : kWordTexts[i]) {
      if (c < 'A' || c > 'Z') return false;
    }
  }
  return true;
}());
static_assert(static_cast<std::size_t>(Word::kUnimplemented) + 1 == kWordTexts.size());
// The fast probe finds what WordTable::Find finds.
static_assert(detail::Hash("AND") == (('A' * 97u) ^ ('N' * 13u) ^ ('D' * 59u) ^ (3u * 151u)));
static_assert([] {
  for (std::size_t i = 0; i < kWordTexts.size(); ++i) {
    if (FindWord(kWordTexts[i]) != static_cast<int>(i)) return false;
  }
  return true;
}());
static_assert(FindWord("Absolute") == static_cast<int>(Word::kAbsolute) &&
              FindWord("xor") == static_cast<int>(Word::kXor) &&
              FindWord("RESOURCESTRING") == static_cast<int>(Word::kResourcestring) &&
              FindWord("Specialize") == static_cast<int>(Word::kSpecialize) &&
              FindWord("private") == static_cast<int>(Word::kPrivate) &&
              FindWord("strict") == static_cast<int>(Word::kStrict) &&
              FindWord("Alias") == static_cast<int>(Word::kAlias) && FindWord("self") < 0 &&
              FindWord("true") < 0 && FindWord("exit") < 0 && FindWord("ends") < 0);

}  // namespace vtx::pascal
