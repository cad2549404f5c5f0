// Conditional compilation as a compiler follows it: the symbols defined at
// a point of one reading, the value of a {$if} expression, and the state
// of the text after each directive of a source.
//
// A reading may not know everything a compiler knows ({$ifopt} switches,
// declared(...), a symbol set in a branch it could not decide), so every
// answer has three values: true, false, or unknown. Text whose state is
// unknown is read as if it were compiled, so nothing is hidden on a guess.
// A Symbols and a ConditionalReading serve one reading on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pascal/pascal_outline.h"

namespace vtx {

enum class Truth : std::uint8_t { kFalse, kTrue, kUnknown };

constexpr Truth And(Truth a, Truth b) {
  if (a == Truth::kFalse || b == Truth::kFalse) return Truth::kFalse;
  return a == Truth::kTrue && b == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
}
constexpr Truth Or(Truth a, Truth b) {
  if (a == Truth::kTrue || b == Truth::kTrue) return Truth::kTrue;
  return a == Truth::kFalse && b == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
}
constexpr Truth Not(Truth a) {
  return a == Truth::kUnknown ? a : a == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

// The symbols of a reading, by name (letter case aside): whether each is
// defined, and the value a macro or a compile-time constant has.
class Symbols {
 public:
  // Defines name (with value, when hasValue) in a reading whose state is
  // state: defined for kTrue, maybe defined for kUnknown, untouched for
  // kFalse.
  void Define(std::string_view name, Truth state = Truth::kTrue, std::string_view value = {}, bool hasValue = false);
  // Undefines it, with the same meaning of state.
  void Undefine(std::string_view name, Truth state = Truth::kTrue);
  // A value that is no defined symbol (Delphi's CompilerVersion).
  void SetConstant(std::string_view name, std::string_view value);

  Truth Defined(std::string_view name) const;
  // The value of name, or nullptr when it has none (or may have another).
  const std::string* Value(std::string_view name) const;

 private:
  struct Symbol {
    Truth defined = Truth::kFalse;
    bool hasValue = false;
    std::string value;
  };
  static std::string Key(std::string_view name);
  std::unordered_map<std::string, Symbol> symbols_;
};

// The value of a {$if} or {$elseif} expression: defined(X), undefined(X),
// not, and, or, xor, comparisons, + - * / div mod, integers, reals,
// strings and the values of symbols; unknown for what a reading cannot
// know (declared, sizeof, option, a name with no value) and for text it
// cannot parse.
Truth EvaluateCondition(std::string_view expression, const Symbols& symbols);

// Follows the directives of one reading in order: the open conditionals,
// and the symbols that {$define}, {$undef} and {$mode} change.
class ConditionalReading {
 public:
  // freePascal: {$mode} defines Free Pascal's mode symbols (FPC_OBJFPC...);
  // Delphi knows no {$mode}.
  ConditionalReading(Symbols& symbols, bool freePascal) : symbols_(symbols), freePascal_(freePascal) {}

  // Reads one directive; kInclude passes. Returns the state of the text
  // after it: for a directive that opens a branch, the branch's.
  Truth Step(const CondDirective& directive);

  // The state of the text at this point of the reading.
  Truth State() const { return open_.empty() ? Truth::kTrue : open_.back().state; }

 private:
  struct Open {
    Truth outer;  // the state around the conditional
    Truth taken;  // whether a branch before this one was read
    Truth state;  // this branch's, outer included
  };
  void Mode(std::string_view mode, Truth state);

  Symbols& symbols_;
  bool freePascal_;
  std::vector<Open> open_;
  std::string modeSymbol_;  // the symbol the mode in force defined
  bool unicodeMode_ = false;  // that mode is delphiunicode
};

}  // namespace vtx
