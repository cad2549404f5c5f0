// The declaration scanner's reading of a line: its tokens cut into atoms,
// the references it hands on, the main loop over the atoms, and the
// directives it follows (includes, modes, conditionals).
#include "pascal/outline_state.h"

namespace vtx {

// Push refuses a frame once kMaxFrames are open, so with this room reserved it never moves the
// stack, and a Frame reference held across a Push stays valid. The atom buffer is only a starting
// size; Split enlarges it.
OutlineScanner::State::State() {
  frames.reserve(kMaxFrames + 1);
  withs.reserve(kMaxWiths + 1);
  atoms.resize(256);
}

// Makes the state ready for a new outline. The one frame pushed here is the file's own: PopFrame
// never removes it and ToFile writes to frames[0], so the stack must not be empty afterwards.
// Members not set here, such as line, lineNo and refs, keep their values.
void OutlineScanner::State::Reset(Outline* o) {
  out = o;
  frames.clear();
  frames.push_back(Frame{});
  withs.clear();
  withHead = WithHead{};
  conds.clear();
  condCount = 0;
  primary = Primary{};
  groups.clear();
  lostGroups = 0;
  postfixDot = closedPrimary = asJustRead = false;
  typeText.clear();
  qualifier.clear();
  afterDot = dotAfterRef = lastRef = emitted = afterInherited = false;
  implScope = kNoIndex;
  headRef = SIZE_MAX;
}

// Rebuilds the atoms from slot 0. The buffer never shrinks, so slots past atomCount still hold
// atoms of earlier lines and loops must stop at atomCount. Columns are byte offsets into line.
void OutlineScanner::State::Split(std::span<const Token> tokens) {
  atomCount = 0;
  const std::size_t n = line.size();
  // A text token gives at most one atom per byte, any other one atom, and
  // no token is empty: the line never gives more atoms than it has bytes
  // and tokens together, so one test here does for the whole line.
  if (atoms.size() < n + tokens.size() + 1) atoms.resize(std::max(atoms.size() * 2, n + tokens.size() + 1));
  for (const Token& t : tokens) {
    // A token that starts past the end of the line is dropped, and one that runs over it is cut:
    // with a line of 10 bytes, begin 8 and length 5 give the range 8 to 10.
    if (t.begin >= n) continue;
    const std::size_t b = t.begin;
    const std::size_t e = b + std::min(t.length, n - b);
    if (t.kind == TokenKind::kText) {
      SplitText(b, e);
      continue;
    }
    // Filled in place, with atomCount raised only once the atom is kept. punct is not written
    // here, so it may be left over from an earlier line and means something only when kind is
    // kPunct.
    Atom& a = atoms[atomCount];
    a.col = static_cast<std::uint32_t>(b);
    a.len = static_cast<std::uint32_t>(e - b);
    if (t.kind == TokenKind::kKeyword) {
      // A keyword token that FindWord does not know is read as a plain name. Its word is then mere
      // filler, so test kind before word.
      const int found = pascal::FindWord(line.substr(b, e - b));
      a.kind = found >= 0 ? AtomKind::kKeyword : AtomKind::kIdent;
      a.word = found >= 0 ? static_cast<Word>(found) : Word::kAnd;
      ++atomCount;
      continue;
    }
    if (t.kind == TokenKind::kDirective) {
      SplitDirectives(b, e);
      continue;
    }
    const std::uint8_t kind = kAtomOf[static_cast<std::uint8_t>(t.kind)];
    a.kind = static_cast<AtomKind>(kind);
    atomCount += kind != 0xFF;  // comments leave the slot to the next atom
  }
}

// Directives back to back ({$ifdef X}{$note ...}{$endif}) come as one
// token: each becomes an atom of its own, as each acts on its own. A
// directive ends at its first closing mark; one left open at the end of the
// line goes on to the next.
void OutlineScanner::State::SplitDirectives(std::size_t p, std::size_t e) {
  while (p < e) {
    const std::string_view rest = line.substr(p, e - p);
    // A directive without its closing mark takes all that is left, which also makes sure the loop
    // moves on in each round.
    std::size_t end = e;
    if (rest.starts_with("{")) {
      const std::size_t close = rest.find('}');
      if (close != std::string_view::npos) end = p + close + 1;
    } else if (rest.starts_with("(*")) {
      // The search starts after the opening mark, so that in "(*)" the opening star is not taken
      // for part of the close.
      const std::size_t close = rest.find("*)", 2);
      if (close != std::string_view::npos) end = p + close + 2;
    }
    PushAtom(AtomKind::kDirective, 0, p, end);
    p = end;
  }
}

// Cuts plain text into names, the pairs := and .., and single punctuation bytes. "x:=y" gives x at
// column 0, kAssign at column 1 with length 2, and y at column 3. A pair is joined only when both
// bytes lie in the same token.
void OutlineScanner::State::SplitText(std::size_t p, std::size_t e) {
  const char* text = line.data();
  const std::size_t limit = line.size();
  while (p < e) {
    const char c = text[p];
    if (IsIdentByte(c)) {
      const std::size_t q = IdentEnd(text, p + 1, e, limit);
      PushAtom(AtomKind::kIdent, 0, p, q);
      p = q;
    } else if (static_cast<unsigned char>(c) <= ' ') {
      // Blanks give no atom. The cast in the test matters where char is signed: without it, bytes
      // from 0x80 up would be negative and count as blanks.
      p = BlankEnd(text, p + 1, e, limit);
    } else if (c == '&' && p + 1 < e && IsIdentByte(text[p + 1])) {
      const std::size_t q = IdentEnd(text, p + 2, e, limit);
      PushAtom(AtomKind::kIdent, 0, p + 1, q);  // the reference starts after the &
      p = q;
    } else if (c == ':' && p + 1 < e && line[p + 1] == '=') {
      PushAtom(AtomKind::kPunct, kAssign, p, p + 2);
      p += 2;
    } else if (c == '.' && p + 1 < e && line[p + 1] == '.') {
      PushAtom(AtomKind::kPunct, kRange, p, p + 2);
      p += 2;
    } else {
      PushAtom(AtomKind::kPunct, c, p, p + 1);
      ++p;
    }
  }
}

// Has no bounds test of its own: it relies on the room Split makes before cutting the line. word
// is left untouched, so it is meaningful only for keyword atoms.
void OutlineScanner::State::PushAtom(AtomKind kind, char punct, std::size_t b, std::size_t e) {
  Atom& a = atoms[atomCount++];
  a.kind = kind;
  a.punct = punct;
  a.col = static_cast<std::uint32_t>(b);
  a.len = static_cast<std::uint32_t>(e - b);
}

// Finds the k-th atom after the current one, not counting directives; k of 0 gives the current
// atom. Null means the line ended or the kLookahead window ran out, and skipped directives use up
// that window too. It never sees the next line.
const Atom* OutlineScanner::State::Next(std::size_t k) const {
  std::size_t i = at;
  const std::size_t limit = std::min(atomCount, at + kLookahead);
  while (k > 0) {
    ++i;
    if (i >= limit) return nullptr;
    if (atoms[i].kind != AtomKind::kDirective) --k;
  }
  return &atoms[i];
}

void OutlineScanner::State::PushRef(const Atom& a, RefRole role, std::uint32_t scope, std::uint32_t decl) {
  if (!refs) return;
  Reference r;
  r.at = SourcePos{lineNo, a.col};
  r.length = a.len;
  r.scope = scope;
  r.decl = decl;
  r.role = role;
  // with A, B do reads B with A open, as with A do with B do.
  const bool inHead = withHead.open && out->withs[withHead.id].items > 0;
  r.inWith = role != RefRole::kDeclaration && (!withs.empty() || inHead);
  // An open with head that already has an item wins over the enclosing with, as it is the
  // innermost one.
  r.withId = !r.inWith ? kNoIndex : inHead ? withHead.id : withs.back().id;
  if (role != RefRole::kDeclaration) ReadArguments(r);
  // Feed calls TrackPrimary only after the atom is handled, so primary still describes what stands
  // left of the dot, not the member itself.
  if (role == RefRole::kMember && postfixDot && primary.active) {
    r.postfix = true;
    r.leftAt = primary.head;
    r.ops = primary.ops;
    r.opCount = primary.count;
  }
  // Set by Feed from the atom before, so it holds for the name directly after inherited. A
  // directive between the two does not clear it, since Feed returns early on directives.
  r.inherited = role == RefRole::kUse && afterInherited;
  refs->push_back(r);
}

// Counts and classes the arguments in the parentheses that follow the atom at at. "f(1, 'a')"
// gives args 2 with kInteger and kString; "f()" gives 0. r.args is written only when the closing
// parenthesis is found on this line; otherwise it keeps its initial value, even if some argKinds
// are already filled.
void OutlineScanner::State::ReadArguments(Reference& r) const {
  std::size_t i = at + 1;
  while (i < atomCount && atoms[i].kind == AtomKind::kDirective) ++i;
  if (i >= atomCount || !IsPunct(atoms[i], '(')) return;
  std::uint32_t depth = 0;
  std::size_t count = 0;
  std::size_t argStart = i + 1;
  auto classify = [&](std::size_t b, std::size_t e) {  // atoms [b, e) of one argument
    // Further arguments are still counted by the caller, but there is no kind or column slot for
    // them.
    if (count >= kKnownArgs) return;
    ArgKind kind = ArgKind::kOther;
    std::size_t n = e - b;
    // A sign before a literal does not change its class: -1 is kInteger and -1.5 is kFloat.
    if (n == 2 && (IsPunct(atoms[b], '-') || IsPunct(atoms[b], '+')) && atoms[b + 1].kind == AtomKind::kLiteral) {
      ++b;
      n = 1;
    }
    if (n == 1) {
      const Atom& x = atoms[b];
      if (x.kind == AtomKind::kString) {
        kind = ArgKind::kString;
      } else if (x.kind == AtomKind::kLiteral) {
        const std::string_view t = Text(x);
        if (t.starts_with("#")) {
          kind = ArgKind::kString;
        } else if (!t.starts_with("$") && !t.starts_with("%") && !t.starts_with("&") &&
                   t.find_first_of(".eE") != std::string_view::npos) {
          kind = ArgKind::kFloat;
        } else {
          // The prefix tests matter for hexadecimal: $1E contains an E but is an integer, while
          // 1E3 and 2.5 are floats.
          kind = ArgKind::kInteger;
        }
      } else if (x.kind == AtomKind::kKeyword && x.word == Word::kNil) {
        kind = ArgKind::kNil;
      } else if (x.kind == AtomKind::kIdent) {
        kind = ArgKind::kName;
        r.argAt[count] = x.col;
      }
    } else if (n >= 2 && IsPunct(atoms[b], '[') && IsPunct(atoms[e - 1], ']')) {
      std::uint32_t d = 0;
      // In [1] + [2] the depth is back at 0 after the first closing bracket with atoms still to
      // come, so the argument is an expression and not one bracket list.
      bool whole = true;  // the brackets around the whole argument
      for (std::size_t k = b; k < e && whole; ++k) {
        if (IsPunct(atoms[k], '[') || IsPunct(atoms[k], '(')) ++d;
        if (IsPunct(atoms[k], ']') || IsPunct(atoms[k], ')')) {
          if (--d == 0 && k + 1 < e) whole = false;
        }
      }
      if (whole) kind = ArgKind::kBracket;
    } else if (n >= 3) {
      // 'a' + #13 + 'b': a string
      bool strings = true;
      // Operands must stand at even places and plus signs at odd ones. The test for an odd n
      // afterwards rejects a chain that ends in a plus, such as the four atoms of 'a' + #13 +.
      for (std::size_t k = b; k < e && strings; ++k) {
        const bool operand = (k - b) % 2 == 0;
        const Atom& x = atoms[k];
        strings = operand ? (x.kind == AtomKind::kString ||
                             (x.kind == AtomKind::kLiteral && Text(x).starts_with("#")))
                          : IsPunct(x, '+');
      }
      if (strings && n % 2 == 1) kind = ArgKind::kString;
    }
    r.argKinds[count] = kind;
  };
  for (std::size_t k = i; k < atomCount; ++k) {
    const Atom& x = atoms[k];
    // Ignored for depth and commas, yet still inside the range classify gets: a lone name with a
    // directive beside it makes two atoms and comes out as kOther.
    if (x.kind == AtomKind::kDirective) continue;
    if (IsPunct(x, '(') || IsPunct(x, '[')) {
      ++depth;
    } else if (IsPunct(x, ')') || IsPunct(x, ']')) {
      // Cannot wrap below zero: the loop starts on the opening parenthesis, so depth is at least 1
      // here.
      if (--depth == 0) {
        if (k > argStart || count > 0) {
          classify(argStart, k);
          ++count;
        }
        // Capped one below kUnknownArgs, so that a very long list is not mistaken for an unknown
        // count.
        r.args = static_cast<std::uint8_t>(std::min<std::size_t>(count, kUnknownArgs - 1));
        return;
      }
    } else if (IsPunct(x, ',') && depth == 1) {
      classify(argStart, k);
      ++count;
      argStart = k + 1;
    } else if (IsPunct(x, ';') || (x.kind == AtomKind::kKeyword && (x.word == Word::kBegin || x.word == Word::kEnd))) {
      return;  // not a call's parentheses after all
    }
  }
}

// A name after a dot counts only if the left side was itself a reference or a tracked primary. In
// a.b.c, a sets emitted, Feed carries that through lastRef to dotAfterRef, and b becomes a
// kMember; if b were dropped, c would be too.
void OutlineScanner::State::Use(const Atom& a) {
  if (afterDot && !dotAfterRef && !(postfixDot && primary.active)) return;
  PushRef(a, afterDot ? RefRole::kMember : RefRole::kUse, CurrentScope(), kNoIndex);
  emitted = true;
}

// Adds the declaration and its own reference, tied together by the index. The branch is the
// innermost open conditional, or kNoIndex outside of any.
std::uint32_t OutlineScanner::State::Declare(const Atom& a, DeclKind kind, std::uint32_t scope) {
  const auto index = static_cast<std::uint32_t>(out->declarations.size());
  Declaration& d = out->declarations.emplace_back();
  d.name = Text(a);
  d.kind = kind;
  d.at = SourcePos{lineNo, a.col};
  d.scope = scope;
  d.branch = conds.empty() ? kNoIndex : conds.back();
  PushRef(a, RefRole::kDeclaration, scope, index);
  return index;
}

std::uint32_t OutlineScanner::State::NewScope(ScopeKind kind, std::uint32_t parent, std::uint32_t owner) {
  const auto index = static_cast<std::uint32_t>(out->scopes.size());
  out->scopes.push_back(Scope{kind, parent, owner});
  // Only the first scope made for an owner becomes its members; later ones leave that link alone.
  // owner must be kNoIndex or a valid declaration index, as it is not checked further.
  if (owner != kNoIndex && out->declarations[owner].members == kNoIndex) {
    out->declarations[owner].members = index;
  }
  return index;
}

// False means the nesting limit is reached and nothing was pushed, so the top frame is still the
// old one.
bool OutlineScanner::State::Push(const Frame& f) {
  if (frames.size() >= kMaxFrames) return false;
  frames.push_back(f);
  return true;
}

// The file's frame stays whatever the input. With blocks opened in the popped frame go with it, or
// later references would be marked as inside them.
void OutlineScanner::State::PopFrame() {
  if (frames.size() <= 1) return;
  frames.pop_back();
  while (!withs.empty() && withs.back().frame >= frames.size()) withs.pop_back();
}

// The flag is written before the pop, as f refers to the frame that goes away. Anonymous routines
// and those without a declaration have nowhere to record it.
void OutlineScanner::State::PopRoutine(bool body) {
  Frame& f = frames.back();
  if (f.kind == FrameKind::kRoutine && f.decl != kNoIndex && !f.anonymous) {
    out->declarations[f.decl].body = body;
  }
  PopFrame();
}

// Unwinds to the file level and resumes at declarations. Routines that had not reached their
// locals are closed as headings without a body; for other frames the body flag is left as it was.
void OutlineScanner::State::ToFile() {
  while (frames.size() > 1) {
    if (frames.back().kind == FrameKind::kRoutine && frames.back().phase < Phase::kLocals) {
      PopRoutine(false);
    } else {
      PopFrame();
    }
  }
  Frame& f = frames[0];
  f.phase = Phase::kDecls;
  f.step = Step::kStart;
  f.classPrefix = false;
  // PopFrame drops only the with blocks of popped frames; those belonging to frame 0 have to be
  // cleared here.
  withs.clear();
}

// Runs one atom through the scanner. The flags about the previous atom are updated last, because
// handling the current atom reads them.
void OutlineScanner::State::Feed() {
  const Atom& a = atoms[at];
  if (a.kind == AtomKind::kDirective) {
    // Returns before any flag changes, so a directive in the middle of a.b does not break the
    // chain.
    Include(a);
    return;
  }
  emitted = false;
  if (!Plain(a)) {
    // Handle returns false when the same atom must be looked at again, for instance under another
    // frame. The limit keeps this from looping forever.
    for (int i = 0; i < kMaxReprocess; ++i) {
      if (Handle(a)) break;
    }
  }
  TrackWith(a);
  TrackPrimary(a);
  if (IsPunct(a, '.')) {
    // Must be read before lastRef is overwritten below: it still tells whether the atom left of
    // the dot gave a reference.
    dotAfterRef = lastRef;
    afterDot = true;
  } else {
    afterDot = false;
  }
  lastRef = emitted;
  afterInherited = a.kind == AtomKind::kKeyword && a.word == Word::kInherited;
}

// Short way for atoms that need no change of frame, step or depth; true means the atom is done.
// Brackets and semicolons always go on to Handle, as do names within a constant's value.
bool OutlineScanner::State::Plain(const Atom& a) {
  const Frame& f = frames.back();
  if (f.step == Step::kValue && f.kind != FrameKind::kRoutine) {
    switch (a.kind) {
      case AtomKind::kString:
      case AtomKind::kLiteral:
        return true;
      case AtomKind::kPunct:
        return a.punct != '(' && a.punct != ')' && a.punct != '[' && a.punct != ']' && a.punct != ';';
      default:
        return false;
    }
  }
  if (f.step != Step::kStart || (f.phase != Phase::kBody && f.phase != Phase::kMain)) return false;
  switch (a.kind) {
    case AtomKind::kIdent:
      // Named arguments, Method(Name := Value), are left out.
      if (!(f.depth > 0 && IsPunct(Next(), kAssign))) Use(a);
      return true;
    case AtomKind::kString:
    case AtomKind::kLiteral:
      return true;
    case AtomKind::kPunct:
      return a.punct != '(' && a.punct != ')' && a.punct != '[' && a.punct != ']' && a.punct != ';';
    default:
      return false;
  }
}

// Reads a whole line of a bracketed constant straight from its tokens. Depth and references are
// kept aside until the line is known to be simple, so on false the scanner's state is unchanged
// and the line can be read atom by atom. At depth 1, "(X: 1; Y: Foo)," goes to 2 and back to 1,
// and only Foo is a reference.
bool OutlineScanner::State::DataLine(std::span<const Token> tokens) {
  Frame& f = frames.back();
  if (f.step != Step::kValue || f.depth == 0 || f.kind == FrameKind::kRoutine || afterDot) return false;
  const std::size_t n = line.size();
  const char* text = line.data();
  std::uint32_t depth = f.depth;
  bool last = lastRef;
  bool any = false;
  pending.clear();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.begin >= n) return false;
    const std::size_t e = t.begin + std::min(t.length, n - t.begin);
    switch (t.kind) {
      case TokenKind::kComment:
      case TokenKind::kLineComment:
        continue;
      case TokenKind::kString: case TokenKind::kCharCode: case TokenKind::kInteger: case TokenKind::kFloat:
      case TokenKind::kHex: case TokenKind::kBinary: case TokenKind::kOctal:
        last = false;
        any = true;
        continue;
      case TokenKind::kKeyword: {
        Atom k;
        const int found = pascal::FindWord(line.substr(t.begin, e - t.begin));
        if (found < 0) return false;
        k.kind = AtomKind::kKeyword;
        k.word = static_cast<Word>(found);
        if (Breaks(f, k)) return false;
        last = false;
        any = true;
        continue;
      }
      case TokenKind::kText:
        break;
      default:
        return false;
    }
    for (std::size_t p = t.begin; p < e;) {
      const char c = text[p];
      if (IsIdentByte(c) || (c == '&' && p + 1 < e && IsIdentByte(text[p + 1]))) {
        const std::size_t from = c == '&' ? p + 1 : p;
        p = IdentEnd(text, from + 1, e, n);
        const bool field = FieldName(tokens, i, p);
        if (!field) pending.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(p - from)});
        last = !field;
        any = true;
        continue;
      }
      switch (c) {
        case ' ': case '\t':
          ++p;
          continue;
        case '(': case '[':
          ++depth;
          break;
        case ')': case ']':
          if (--depth == 0) return false;  // the value ends here
          break;
        case ':':
          // An assignment sign has no place in such a value, so the line is given up.
          if (p + 1 < e && text[p + 1] == '=') return false;
          break;
        case ',': case ';': case '+': case '-': case '*': case '/': case '@': case '^': case '=': case '<':
        case '>':
          break;
        default:
          // A dot ends up here too: members need the chain of flags that Feed keeps.
          return false;
      }
      last = false;
      any = true;
      ++p;
    }
  }
  // From here on nothing can fail, so the results are now written to the state.
  f.depth = depth;
  for (const auto& [col, len] : pending) {
    Atom r;
    r.col = col;
    r.len = len;
    PushRef(r, RefRole::kUse, f.scope, kNoIndex);
  }
  // A line with only comments or blanks leaves the flags of the line before in force.
  if (any) {
    afterDot = false;
    lastRef = last;
  }
  return true;
}

// Tells whether the name ending at p is a field label: the next byte that is not blank must be a
// colon without an equals sign after it. Comments are passed over, even between tokens. If the
// line ends first, the answer is false.
bool OutlineScanner::State::FieldName(std::span<const Token> tokens, std::size_t i, std::size_t p) const {
  const std::size_t n = line.size();
  for (; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::kComment || t.kind == TokenKind::kLineComment) continue;
    if (t.kind != TokenKind::kText || t.begin >= n) return false;
    const std::size_t e = t.begin + std::min(t.length, n - t.begin);
    // In the tokens after the first, p still points before the token and has to be moved up to it.
    if (p < t.begin) p = t.begin;
    while (p < e && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p < e) return line[p] == ':' && !(p + 1 < e && line[p + 1] == '=');
  }
  return false;
}

bool OutlineScanner::State::Handle(const Atom& a) {
  // Fetched anew on each call, since the round before may have pushed or popped a frame.
  Frame& f = frames.back();
  switch (f.kind) {
    case FrameKind::kFile:
      return f.phase == Phase::kMain ? Statements(f, a) : DeclPart(f, a);
    case FrameKind::kMembers:
      return DeclPart(f, a);
    case FrameKind::kRoutine:
      return Routine(f, a);
  }
  return true;
}

// Returns true for a conditional's name even when the directive is then ignored. conds holds the
// open branches, innermost last. For ifdef, else, endif the branches 0 and 1 share one group and
// parent, and conds goes from [0] to [1] to empty. A branch runs from the end of its directive to
// the start of the next.
bool OutlineScanner::State::Conditional(std::string_view name, std::string_view argument, const Atom& a) {
  constexpr std::size_t kMaxConds = 64;
  DirectiveKind kind;
  if (EqualsNoCase(name, "IFDEF")) {
    kind = DirectiveKind::kIfDef;
  } else if (EqualsNoCase(name, "IFNDEF")) {
    kind = DirectiveKind::kIfNDef;
  } else if (EqualsNoCase(name, "IF") || EqualsNoCase(name, "IFC")) {
    kind = DirectiveKind::kIf;
  } else if (EqualsNoCase(name, "IFOPT")) {
    kind = DirectiveKind::kIfOpt;
  } else if (EqualsNoCase(name, "ELSEIF") || EqualsNoCase(name, "ELIFC")) {
    kind = DirectiveKind::kElseIf;
  } else if (EqualsNoCase(name, "ELSE")) {
    kind = DirectiveKind::kElse;
  } else if (EqualsNoCase(name, "ENDIF") || EqualsNoCase(name, "IFEND")) {
    kind = DirectiveKind::kEndIf;
  } else {
    return false;
  }
  const SourcePos start{lineNo, a.col};
  const SourcePos after{lineNo, a.col + a.len};
  auto close = [&](std::uint32_t branch) {
    if (branch < out->branches.size()) out->branches[branch].to = start;
  };
  CondDirective directive{kind, kNoIndex, std::string(argument)};
  // Depends on the order of DirectiveKind: the kinds that open a conditional must not come after
  // kIfOpt.
  const bool opens = kind <= DirectiveKind::kIfOpt;
  if (opens) {
    const std::uint32_t parent = conds.empty() ? kNoIndex : conds.back();
    if (conds.size() < kMaxConds) {
      directive.index = static_cast<std::uint32_t>(out->branches.size());
      conds.push_back(directive.index);
      out->branches.push_back(CondBranch{parent, condCount++, after});
    } else {
      conds.push_back(parent);  // too deep to tell apart: read as the enclosing branch
    }
  } else if (kind != DirectiveKind::kEndIf) {
    if (conds.empty()) return true;  // an else with no conditional open means nothing
    const std::uint32_t current = conds.back();
    // An entry equal to the one below it stands for a conditional nested past kMaxConds. Its else
    // must not end the enclosing branch, so nothing changes and the directive keeps kNoIndex.
    if (current < out->branches.size() && (conds.size() < 2 || conds[conds.size() - 2] != current)) {
      const CondBranch branch = out->branches[current];
      close(current);
      directive.index = static_cast<std::uint32_t>(out->branches.size());
      conds.back() = directive.index;
      out->branches.push_back(CondBranch{branch.parent, branch.group, after});
    }
  } else {
    if (conds.empty()) return true;
    const std::uint32_t current = conds.back();
    if (conds.size() < 2 || conds[conds.size() - 2] != current) close(current);
    // Popped for the too deep entries as well, so that each endif matches its own opening.
    conds.pop_back();
  }
  if (keepDirectives) out->directives.push_back(std::move(directive));
  return true;
}

// Handles every directive, not just includes; an atom that does not start with a dollar mark is
// ignored. Conditionals come first, then defines, modes and at last includes.
void OutlineScanner::State::Include(const Atom& a) {
  const std::string_view text = Text(a);
  std::size_t p;
  std::size_t close;  // the length of the closing mark
  if (text.starts_with("{$")) {
    p = 2;
    close = 1;
  } else if (text.starts_with("(*$")) {
    p = 3;
    close = 2;
  } else {
    return;
  }
  std::size_t q = p;
  while (q < text.size() && IsIdentByte(text[q])) ++q;
  const std::string_view name = text.substr(p, q - p);
  std::string_view argument = text.substr(q);
  if (close == 1 ? argument.ends_with("}") : argument.ends_with("*)")) argument.remove_suffix(close);
  while (!argument.empty() && static_cast<unsigned char>(argument.front()) <= ' ') argument.remove_prefix(1);
  while (!argument.empty() && static_cast<unsigned char>(argument.back()) <= ' ') argument.remove_suffix(1);
  if (Conditional(name, argument, a)) return;
  if (EqualsNoCase(name, "DEFINE") || EqualsNoCase(name, "SETC")) {
    if (keepDirectives) out->directives.push_back(CondDirective{DirectiveKind::kDefine, kNoIndex, std::string(argument)});
    return;
  }
  if (EqualsNoCase(name, "UNDEF")) {
    if (keepDirectives) out->directives.push_back(CondDirective{DirectiveKind::kUndef, kNoIndex, std::string(argument)});
    return;
  }
  if (EqualsNoCase(name, "MODE")) {
    while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
    std::size_t e = q;
    while (e < text.size() && IsIdentByte(text[e])) ++e;
    std::string mode;
    for (std::size_t i = q; i < e; ++i) {
      const char c = text[i];
      mode += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The first mode named is kept here even if ModeNamed does not know it, while modes lists only
    // known ones, each with its position.
    if (out->mode.empty()) out->mode = mode;
    if (PascalMode known; ModeNamed(mode, known)) out->modes.push_back({SourcePos{lineNo, a.col}, known});
    if (keepDirectives) out->directives.push_back(CondDirective{DirectiveKind::kMode, kNoIndex, std::move(mode)});
    return;
  }
  if (!EqualsNoCase(name, "I") && !EqualsNoCase(name, "INCLUDE")) return;
  if (q >= text.size() || (text[q] != ' ' && text[q] != '\t')) return;  // {$I+}, {$I-}
  while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
  std::size_t end = text.size();
  const bool closed = close == 1 ? text.ends_with("}") : text.ends_with("*)");
  if (closed && end >= q + close) end -= close;
  if (q >= end) return;
  IncludeEntry entry;
  std::size_t nameEnd;
  if (text[q] == '\'') {
    const std::size_t quote = text.find('\'', q + 1);
    if (quote == std::string_view::npos || quote >= end) return;
    entry.name = text.substr(q + 1, quote - q - 1);
    nameEnd = quote + 1;
  } else {
    nameEnd = q;
    while (nameEnd < end && text[nameEnd] != ' ' && text[nameEnd] != '\t') ++nameEnd;
    entry.name = text.substr(q, nameEnd - q);
  }
  if (entry.name.empty() || entry.name[0] == '%') return;  // {$I %DATE%} inserts a value
  // Position and length cover the quotes as well: {$I 'a.inc'} at column 0 gives column 4 and
  // length 7, though the name is a.inc.
  entry.at = SourcePos{lineNo, static_cast<std::uint32_t>(a.col + q)};
  entry.length = static_cast<std::uint32_t>(nameEnd - q);
  // Right after class, record, ... the included text holds the members:
  // they open here, not at the next atom of this file.
  if (frames.back().step == Step::kStructHead && frames.back().forState != 1) PushMembers(frames.back());
  // Has to follow PushMembers, so that an include right after a class head gets the new member
  // scope.
  entry.scope = CurrentScope();
  // After a complete heading that can have no block of its own (a
  // method in its type, a heading of an interface), the included text
  // goes on with the declarations around it.
  const Frame& top = frames.back();
  if (top.kind == FrameKind::kRoutine && top.phase == Phase::kDirectives && top.outerScope < out->scopes.size()) {
    const ScopeKind outer = out->scopes[top.outerScope].kind;
    if (outer == ScopeKind::kMembers || outer == ScopeKind::kInterface) entry.scope = top.outerScope;
  }
  // The index is the place the entry is about to take, so this must come before the push to
  // includes.
  if (keepDirectives) out->directives.push_back(
      CondDirective{DirectiveKind::kInclude, static_cast<std::uint32_t>(out->includes.size()), {}});
  out->includes.push_back(std::move(entry));
}

}  // namespace vtx
