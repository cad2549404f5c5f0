/*
 * Follows Pascal's conditional directives in three-valued logic, so that source text comes out as
 * read, not read or unknown. Step takes the directives in source order: conditionals push, change
 * and pop entries on open_, while defines, undefines and modes change the symbol table under the
 * state of the branch they stand in. The tests of $if and $elseif go to EvaluateCondition, which
 * runs one ExpressionReader over the text and looks names up in that same table. What the reader
 * cannot work out comes back as unknown, not as an error.
 */
#include "pascal/pascal_conditions.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace vtx {
namespace {

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentByte(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

// Folds ASCII letters only and ignores the locale: "DIV" matches "div", while other bytes must be
// equal.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The first identifier of text, as {$ifdef NAME} and {$define NAME} take it.
std::string_view FirstName(std::string_view text) {
  // Text after the name is dropped, so "DEBUG on" gives "DEBUG". The result is empty when the
  // first non-blank byte cannot belong to a name; Define and Undefine ignore an empty name.
  std::size_t p = 0;
  while (p < text.size() && static_cast<unsigned char>(text[p]) <= ' ') ++p;
  std::size_t e = p;
  while (e < text.size() && IsIdentByte(text[e])) ++e;
  return text.substr(p, e - p);
}

// The result of a subexpression, where kind says which other field counts. A default Value is
// unknown and makes what is computed from it unknown, except where the other side alone decides an
// And or Or.
struct Value {
  enum class Kind : std::uint8_t { kUnknown, kBool, kNumber, kString };
  Kind kind = Kind::kUnknown;
  Truth truth = Truth::kUnknown;
  double number = 0;
  std::string text;

  static Value Bool(Truth t) {
    Value v;
    // An unknown truth gets kind kUnknown, so a kBool value is definitely true or false. Compare
    // relies on this when it orders two of them.
    v.kind = t == Truth::kUnknown ? Kind::kUnknown : Kind::kBool;
    v.truth = t;
    return v;
  }
  static Value Number(double n) {
    Value v;
    v.kind = Kind::kNumber;
    v.number = n;
    return v;
  }
  static Value String(std::string s) {
    Value v;
    v.kind = Kind::kString;
    v.text = std::move(s);
    return v;
  }
  // As a condition: a truth value; anything else is not one.
  Truth AsTruth() const { return kind == Kind::kBool ? truth : Truth::kUnknown; }
};

// A number as a macro's value or a literal spells it: decimal, a real, or $hex.
bool ParseNumber(std::string_view text, double& out) {
  if (text.empty()) return false;
  if (text[0] == '$') {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
    // The digits must fill the text: "$FF" gives 255, while "$", "$FG" and a value beyond 64 bits
    // fail.
    if (ec != std::errc() || end != text.data() + text.size() || text.size() == 1) return false;
    out = static_cast<double>(value);
    return true;
  }
  // May write out and still return false: "12abc" stores 12, then fails on the rest. Callers use
  // out only after a true result.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// A recursive-descent reader of one expression, with Pascal's precedence:
// unary operators, then multiplying, adding and comparing ones.
class ExpressionReader {
 public:
  ExpressionReader(std::string_view text, const Symbols& symbols) : text_(text), symbols_(symbols) {}

  Truth Read() {
    Value v = Comparison();
    Blanks();
    // Text left over counts as a failure, so "true x" is unknown, not true.
    if (failed_ || p_ != text_.size()) return Truth::kUnknown;
    return v.AsTruth();
  }

 private:
  void Blanks() {
    while (p_ < text_.size() && static_cast<unsigned char>(text_[p_]) <= ' ') ++p_;
  }
  // The next word, without taking it.
  std::string_view PeekWord() {
    // Moves p_ past blanks but not past the word. The result is empty when the next byte cannot
    // start an identifier.
    Blanks();
    std::size_t e = p_;
    if (e < text_.size() && IsIdentStart(text_[e])) {
      while (e < text_.size() && IsIdentByte(text_[e])) ++e;
    }
    return text_.substr(p_, e - p_);
  }
  bool TakeWord(std::string_view word) {
    // The whole word is compared, so "or" is not taken from the front of "order". A mismatch moves
    // p_ over blanks only, which lets callers try one operator after another.
    const std::string_view next = PeekWord();
    if (!SameWord(next, word)) return false;
    p_ += next.size();
    return true;
  }
  bool Take(std::string_view symbol) {
    Blanks();
    if (text_.substr(p_, symbol.size()) != symbol) return false;
    p_ += symbol.size();
    return true;
  }

  // The loosest level, grouping from the left: "1 < 2 < 3" compares true with 3, and two different
  // kinds give unknown.
  Value Comparison() {
    Value left = Sum();
    for (;;) {
      Blanks();
      std::string_view op;
      // The two-byte operators come first; otherwise "<=" would be taken as "<" and the "=" left
      // to break the right operand.
      for (std::string_view candidate : {"<>", "<=", ">=", "=", "<", ">"}) {
        if (text_.substr(p_, candidate.size()) == candidate) {
          op = candidate;
          break;
        }
      }
      if (op.empty()) {
        if (SameWord(PeekWord(), "in")) failed_ = true;  // sets are beyond a reading
        return left;
      }
      p_ += op.size();
      left = Compare(left, Sum(), op);
    }
  }

  static Value Compare(const Value& a, const Value& b, std::string_view op) {
    int order;
    if (a.kind == Value::Kind::kNumber && b.kind == Value::Kind::kNumber) {
      order = a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    } else if (a.kind == Value::Kind::kString && b.kind == Value::Kind::kString) {
      // Strings compare byte by byte with case counted, so 'Abc' = 'abc' is false although names
      // ignore case.
      order = a.text.compare(b.text);
    } else if (a.kind == Value::Kind::kBool && b.kind == Value::Kind::kBool) {
      order = static_cast<int>(a.truth) - static_cast<int>(b.truth);
    } else {
      return Value::Bool(Truth::kUnknown);
    }
    bool result = op == "=" ? order == 0 : op == "<>" ? order != 0 : op == "<" ? order < 0
                : op == ">" ? order > 0 : op == "<=" ? order <= 0 : order >= 0;
    return Value::Bool(result ? Truth::kTrue : Truth::kFalse);
  }

  // "or" and "xor" bind like "+", tighter than comparisons. "1 = 1 or 2 = 2" groups as (1 = (1 or
  // 2)) = 2 and is unknown; "(1 = 1) or (2 = 2)" is true.
  Value Sum() {
    Value left = Product();
    for (;;) {
      if (Take("+")) {
        Value right = Product();
        if (left.kind == Value::Kind::kNumber && right.kind == Value::Kind::kNumber) {
          left = Value::Number(left.number + right.number);
        } else if (left.kind == Value::Kind::kString && right.kind == Value::Kind::kString) {
          left = Value::String(left.text + right.text);
        } else {
          left = Value{};
        }
      } else if (Take("-")) {
        Value right = Product();
        left = left.kind == Value::Kind::kNumber && right.kind == Value::Kind::kNumber
                   ? Value::Number(left.number - right.number)
                   : Value{};
      } else if (TakeWord("or")) {
        // The right operand is read even when the left one decides the result, because p_ has to
        // get past it.
        left = Logic(left, Product(), Or);
      } else if (TakeWord("xor")) {
        // Unlike "or", neither side of "xor" can decide alone, so one unknown side makes the
        // result unknown.
        left = Logic(left, Product(), [](Truth a, Truth b) {
          return a == Truth::kUnknown || b == Truth::kUnknown ? Truth::kUnknown
                 : a != b                                    ? Truth::kTrue
                                                             : Truth::kFalse;
        });
      } else {
        return left;
      }
    }
  }

  template <class Op>
  static Value Logic(const Value& a, const Value& b, Op op) {
    // Where either side is no truth value, unknown; And and Or still
    // decide what one side alone decides.
    return Value::Bool(op(a.AsTruth(), b.AsTruth()));
  }

  Value Product() {
    Value left = Unary();
    for (;;) {
      char op = 0;
      if (Take("*")) {
        op = '*';
      } else if (Take("/")) {
        op = '/';
      } else if (TakeWord("div")) {
        op = 'd';
      } else if (TakeWord("mod")) {
        op = 'm';
      } else if (TakeWord("and")) {
        left = Logic(left, Unary(), And);
        continue;
      } else if (TakeWord("shl") || TakeWord("shr")) {
        // The shift count is read and dropped, leaving an unknown value without failing the
        // expression: "(1 shl 3 = 8) or true" is still true.
        Unary();
        left = Value{};
        continue;
      } else {
        return left;
      }
      Value right = Unary();
      if (left.kind != Value::Kind::kNumber || right.kind != Value::Kind::kNumber) {
        left = Value{};
        continue;
      }
      const double a = left.number, b = right.number;
      if (op == '*') {
        left = Value::Number(a * b);
      } else if (b == 0) {
        // A zero divisor gives an unknown value for "/", "div" and "mod" alike.
        left = Value{};
      } else if (op == '/') {
        left = Value::Number(a / b);
      } else {
        // Rounds toward zero, so the remainder takes the sign of the dividend: for -7 and 2, q is
        // -3 and "mod" gives -7 - (-3 * 2) = -1.
        const double q = std::trunc(a / b);
        left = Value::Number(op == 'd' ? q : a - q * b);
      }
    }
  }

  // Binds tighter than the binary operators: "not a and b" is (not a) and b.
  Value Unary() {
    if (TakeWord("not")) {
      Value v = Unary();
      return Value::Bool(Not(v.AsTruth()));
    }
    if (Take("-")) {
      Value v = Unary();
      return v.kind == Value::Kind::kNumber ? Value::Number(-v.number) : Value{};
    }
    if (Take("+")) return Unary();
    return Primary();
  }

  Value Primary() {
    Blanks();
    // depth_ counts the Primary calls open at once, which limits how deep parentheses recurse: 63
    // pairs around an operand pass, a 64th fails.
    if (p_ >= text_.size() || ++depth_ > 64) {
      failed_ = true;
      return {};
    }
    // Lowers depth_ again on each of the returns below.
    struct Depth {
      int& d;
      ~Depth() { --d; }
    } guard{depth_};
    const char c = text_[p_];
    if (c == '(') {
      ++p_;
      Value v = Comparison();
      if (!Take(")")) failed_ = true;
      return v;
    }
    if (c == '\'') {
      std::string s;
      ++p_;
      for (;;) {
        if (p_ >= text_.size()) {
          failed_ = true;
          return {};
        }
        if (text_[p_] == '\'') {
          // A doubled quote stands for one quote inside the string: 'it''s' reads as it's.
          if (p_ + 1 < text_.size() && text_[p_ + 1] == '\'') {
            s += '\'';
            p_ += 2;
            continue;
          }
          ++p_;
          return Value::String(std::move(s));
        }
        s += text_[p_++];
      }
    }
    if ((c >= '0' && c <= '9') || c == '$') {
      // Takes letters along with digits, so "12abc" fails as one bad number instead of being read
      // as 12 with a word behind it.
      std::size_t e = p_ + 1;
      while (e < text_.size() && (IsIdentByte(text_[e]) || text_[e] == '.')) ++e;
      double n;
      if (!ParseNumber(text_.substr(p_, e - p_), n)) {
        failed_ = true;
        return {};
      }
      p_ = e;
      return Value::Number(n);
    }
    const std::string_view word = PeekWord();
    if (word.empty()) {
      failed_ = true;
      return {};
    }
    p_ += word.size();
    if (SameWord(word, "true")) return Value::Bool(Truth::kTrue);
    if (SameWord(word, "false")) return Value::Bool(Truth::kFalse);
    if (Take("(")) {
      // defined(NAME), undefined(NAME); any other function is beyond a reading.
      const bool defined = SameWord(word, "defined"), undefined = SameWord(word, "undefined");
      if (defined || undefined) {
        // The name itself is looked up here, not its value.
        const std::string_view name = PeekWord();
        p_ += name.size();
        if (name.empty() || !Take(")")) {
          failed_ = true;
          return {};
        }
        const Truth t = symbols_.Defined(name);
        return Value::Bool(defined ? t : Not(t));
      }
      // Skips to the matching parenthesis, counting nested ones. The call becomes an unknown
      // value, and the rest of the expression is still read.
      for (int nesting = 1; p_ < text_.size() && nesting > 0; ++p_) {
        if (text_[p_] == '(') ++nesting;
        if (text_[p_] == ')') --nesting;
      }
      return {};
    }
    // A value is not evaluated as an expression: "30200" becomes a number, "true" a truth value,
    // and "A+1" stays a string. A name without a value is unknown but no failure.
    const std::string* value = symbols_.Value(word);
    if (value == nullptr) return {};
    double n;
    if (ParseNumber(*value, n)) return Value::Number(n);
    if (SameWord(*value, "true")) return Value::Bool(Truth::kTrue);
    if (SameWord(*value, "false")) return Value::Bool(Truth::kFalse);
    return Value::String(*value);
  }

  // Both the text and the symbols are borrowed and must outlive the reader.
  std::string_view text_;
  const Symbols& symbols_;
  std::size_t p_ = 0;
  int depth_ = 0;
  // Once set it stays set, and Read then answers unknown whatever was computed: "true or (" is
  // unknown. A Value of unknown kind is milder, as the other operand may still decide.
  bool failed_ = false;
};

// The symbol each of Free Pascal's modes defines.
std::string_view ModeSymbol(std::string_view mode) {
  static constexpr std::pair<std::string_view, std::string_view> kModes[] = {
      {"objfpc", "FPC_OBJFPC"}, {"delphi", "FPC_DELPHI"},        {"delphiunicode", "FPC_DELPHI"},
      {"tp", "FPC_TP"},         {"macpas", "FPC_MACPAS"},        {"iso", "FPC_ISO"},
      {"extendedpascal", "FPC_EXTENDEDPASCAL"},
  };
  for (const auto& [name, symbol] : kModes) {
    if (SameWord(mode, name)) return symbol;
  }
  // An unlisted mode has no symbol; Define ignores the empty name, so Mode then only removes the
  // old symbols.
  return {};
}

}  // namespace

// Lookups and changes all go through this key, which makes symbol names case-insensitive for ASCII
// letters.
std::string Symbols::Key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

void Symbols::Define(std::string_view name, Truth state, std::string_view value, bool hasValue) {
  if (state == Truth::kFalse || name.empty()) return;
  Symbol& symbol = symbols_[Key(name)];
  if (state == Truth::kTrue) {
    symbol.defined = Truth::kTrue;
    symbol.hasValue = hasValue;
    symbol.value = hasValue ? std::string(value) : std::string();
  } else {
    // A symbol already defined stays defined whether or not this branch is read; any other becomes
    // unknown.
    symbol.defined = symbol.defined == Truth::kTrue ? Truth::kTrue : Truth::kUnknown;
    symbol.hasValue = false;  // it may or may not have the new value
  }
}

void Symbols::Undefine(std::string_view name, Truth state) {
  if (state == Truth::kFalse || name.empty()) return;
  const auto found = symbols_.find(Key(name));
  if (found == symbols_.end()) return;
  if (state == Truth::kTrue) {
    // A missing entry means not defined, so erasing is enough and the value goes with it.
    symbols_.erase(found);
  } else {
    found->second.defined = found->second.defined == Truth::kFalse ? Truth::kFalse : Truth::kUnknown;
    found->second.hasValue = false;
  }
}

// Sets the value alone and leaves the entry's defined state untouched.
void Symbols::SetConstant(std::string_view name, std::string_view value) {
  Symbol& symbol = symbols_[Key(name)];
  symbol.hasValue = true;
  symbol.value = std::string(value);
}

Truth Symbols::Defined(std::string_view name) const {
  const auto found = symbols_.find(Key(name));
  return found == symbols_.end() ? Truth::kFalse : found->second.defined;
}

// The pointer leads into the table, so do not keep it across a Define or Undefine of that name.
const std::string* Symbols::Value(std::string_view name) const {
  const auto found = symbols_.find(Key(name));
  return found == symbols_.end() || !found->second.hasValue ? nullptr : &found->second.value;
}

Truth EvaluateCondition(std::string_view expression, const Symbols& symbols) {
  return ExpressionReader(expression, symbols).Read();
}

void ConditionalReading::Mode(std::string_view mode, Truth state) {
  if (!freePascal_ || state == Truth::kFalse) return;
  const std::string_view symbol = ModeSymbol(mode);
  const bool unicode = SameWord(mode, "delphiunicode");  // also makes strings Unicode
  // Old symbols go before new ones are defined. From "delphiunicode" to "delphi" the symbol is the
  // same and stays, and only the two Unicode symbols are removed.
  if (!modeSymbol_.empty() && modeSymbol_ != symbol) symbols_.Undefine(modeSymbol_, state);
  if (unicodeMode_ && !unicode) {
    symbols_.Undefine("UNICODE", state);
    symbols_.Undefine("FPC_UNICODESTRINGS", state);
  }
  symbols_.Define(symbol, state);
  if (unicode) {
    symbols_.Define("UNICODE", state);
    symbols_.Define("FPC_UNICODESTRINGS", state);
  }
  if (state == Truth::kTrue) {
    modeSymbol_ = std::string(symbol);
    unicodeMode_ = unicode;
  }
}

Truth ConditionalReading::Step(const CondDirective& directive) {
  const Truth state = State();
  switch (directive.kind) {
    case DirectiveKind::kIfDef:
    case DirectiveKind::kIfNDef:
    case DirectiveKind::kIf:
    case DirectiveKind::kIfOpt: {
      // $ifopt keeps this value, so its branch is never known to be read.
      Truth test = Truth::kUnknown;
      if (state != Truth::kFalse) {  // nothing inside a branch not read is looked at
        if (directive.kind == DirectiveKind::kIfDef) test = symbols_.Defined(FirstName(directive.text));
        if (directive.kind == DirectiveKind::kIfNDef) test = Not(symbols_.Defined(FirstName(directive.text)));
        if (directive.kind == DirectiveKind::kIf) test = EvaluateCondition(directive.text, symbols_);
      }
      // Under an unread branch the test is stored as unknown, but the false outer state keeps the
      // later branches of this conditional false.
      open_.push_back({state, test, And(state, test)});
      return open_.back().state;
    }
    case DirectiveKind::kElseIf:
    case DirectiveKind::kElse: {
      if (open_.empty()) return state;
      Open& open = open_.back();
      Truth test = Truth::kTrue;
      if (directive.kind == DirectiveKind::kElseIf) {
        // Once a branch is surely taken, or the outer text is not read, the expression is not
        // evaluated.
        test = open.outer == Truth::kFalse || open.taken == Truth::kTrue
                   ? Truth::kFalse
                   : EvaluateCondition(directive.text, symbols_);
      }
      // Needs the old taken, so it comes before the update. After an unknown $if, $else gives
      // And(unknown, true), which is unknown, and taken becomes true, so a further branch would be
      // false.
      const Truth branch = And(Not(open.taken), test);
      open.taken = Or(open.taken, test);
      open.state = And(open.outer, branch);
      return open.state;
    }
    case DirectiveKind::kEndIf:
      if (!open_.empty()) open_.pop_back();
      // Asked again, since the local state was fetched before the pop.
      return State();
    case DirectiveKind::kDefine: {
      const std::string_view name = FirstName(directive.text);
      std::string_view rest = directive.text;
      const std::size_t assign = rest.find(":=");
      const bool hasValue = assign != std::string_view::npos;
      std::string_view value;
      // "X := 5 " stores "5"; "X :=" stores an empty value, which still counts as having one.
      if (hasValue) {
        value = rest.substr(assign + 2);
        while (!value.empty() && static_cast<unsigned char>(value.front()) <= ' ') value.remove_prefix(1);
        while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
      }
      symbols_.Define(name, state, value, hasValue);
      return state;
    }
    case DirectiveKind::kUndef:
      symbols_.Undefine(FirstName(directive.text), state);
      return state;
    case DirectiveKind::kMode:
      Mode(directive.text, state);
      return state;
    case DirectiveKind::kInclude:
      break;
  }
  return state;
}

}  // namespace vtx
