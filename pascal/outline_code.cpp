// The declaration scanner in code: statements and their blocks, the heads
// and bodies of with statements, and the primary expressions whose postfix
// operations a member after them needs.
#include "pascal/outline_state.h"

namespace vtx {

// Follows one with head from its keyword to its do, and links an item to a reference when the item
// is a plain dotted name or one primary with postfix operations. It has to see a comma or do
// before TrackPrimary does, because that deactivates primary on both. For "with A.B, P^ do" items
// and known both end at 2: B's reference carries the first item, P's the second with a single
// kDeref in withOps.
void OutlineScanner::State::TrackWith(const Atom& a) {
  const bool withWord = a.kind == AtomKind::kKeyword && a.word == Word::kWith;
  if (withWord && frames.back().withPending) {
    withHead = WithHead{};
    withHead.open = true;
    withHead.id = static_cast<std::uint32_t>(out->withs.size());
    withHead.frames = frames.size();
    WithStatement& statement = out->withs.emplace_back();
    // The parent is the innermost with whose body is open here. This statement joins withs itself
    // when Statements reads its do.
    statement.parent = withs.empty() ? kNoIndex : withs.back().id;
    return;
  }
  if (!withHead.open) return;
  if (frames.size() != withHead.frames) {
    withHead.open = false;  // the head was cut short
    return;
  }
  const Frame& f = frames.back();
  const bool doWord = a.kind == AtomKind::kKeyword && a.word == Word::kDo;
  // Statements clears withPending on the do that ends the head, so the do is taken by its word
  // alone, while a comma needs the flag. A comma at depth above 0 separates arguments or indexes
  // inside an item and must not count as another item.
  if (doWord || (IsPunct(a, ',') && f.depth == 0 && f.withPending)) {
    WithStatement& statement = out->withs[withHead.id];
    ++statement.items;
    if (withHead.simple && withHead.endsWithRef) {
      ++statement.known;
      if (refs && withHead.lastRef < refs->size()) (*refs)[withHead.lastRef].withOf = withHead.id;
    } else if (withHead.startsWithRef && primary.active && primary.count > 0 && primary.head == withHead.firstAt) {
      // The whole expression is one primary with postfix operations: P^, T(X), A[I].
      ++statement.known;
      if (refs && withHead.firstRef < refs->size()) {
        Reference& r = (*refs)[withHead.firstRef];
        r.withOf = withHead.id;
        r.withOps = primary.ops;
        r.withOpCount = primary.count;
      }
    }
    withHead.itemStart = true;
    withHead.simple = true;
    withHead.endsWithRef = false;
    withHead.startsWithRef = false;
    if (doWord) withHead.open = false;
    return;
  }
  if (!f.withPending) {
    withHead.open = false;  // a ";" or a keyword ended the statement before its do
    return;
  }
  if (emitted && withHead.itemStart) {
    withHead.startsWithRef = true;
    withHead.firstAt = SourcePos{lineNo, a.col};
    if (refs && !refs->empty()) withHead.firstRef = refs->size() - 1;
  }
  if (emitted && (withHead.itemStart || afterDot)) {
    withHead.endsWithRef = true;
    if (refs && !refs->empty()) withHead.lastRef = refs->size() - 1;
  } else if (IsPunct(a, '.') && withHead.endsWithRef) {
    withHead.endsWithRef = false;
  } else {
    // Something other than names joined by dots rules out the plain path, but startsWithRef stays
    // set, so that T(X) or P^ can still be matched through primary at the end of the item.
    withHead.simple = false;
  }
  withHead.itemStart = false;
}

void OutlineScanner::State::TrackPrimary(const Atom& a) {
  const bool wasClosed = closedPrimary;
  const bool wasAs = asJustRead;
  closedPrimary = asJustRead = postfixDot = false;
  if (emitted) {
    if (!groups.empty() && groups.back().asNext) {
      groups.back().asNext = false;
      groups.back().asRead = true;
      groups.back().asAt = SourcePos{lineNo, a.col};
      asJustRead = true;
    }
    primary = Primary{true, SourcePos{lineNo, a.col}, 0, 0};
    return;
  }
  if (a.kind == AtomKind::kPunct) {
    switch (a.punct) {
      case '(':
      case '[':
        if (groups.size() < kMaxGroups) {
          groups.push_back(Group{primary, a.punct, false, false, {}});
        } else {
          // Brackets beyond kMaxGroups are counted without being stored, so that their closers do
          // not pop groups opened further out.
          ++lostGroups;
        }
        primary.active = false;
        return;
      case ')':
      case ']': {
        if (lostGroups > 0) {
          --lostGroups;
          primary.active = false;
          return;
        }
        if (groups.empty()) {
          primary.active = false;
          return;
        }
        const Group g = groups.back();
        groups.pop_back();
        const bool matches = (a.punct == ')') == (g.open == '(');
        if (matches && g.before.active && g.before.count < kMaxPostfixOps) {
          primary = g.before;
          const auto op = static_cast<std::uint16_t>(a.punct == ')' ? PostfixOp::kCall : PostfixOp::kIndex);
          // Two bits per operation, the first in the lowest: A[I]^ holds kIndex in bits 0 and 1,
          // kDeref in bits 2 and 3, and count 2. Sixteen bits have room for eight, so
          // kMaxPostfixOps must not go above that.
          primary.ops = static_cast<std::uint16_t>(primary.ops | op << (2 * primary.count));
          ++primary.count;
          closedPrimary = true;
        } else if (matches && a.punct == ')' && wasAs && g.asRead) {
          // (Sender as TButton) becomes a primary headed by TButton. The type must be one name
          // right before the ")": in (X as U.T) the dot has already cleared asJustRead, and the
          // primary is lost.
          primary = Primary{true, g.asAt, 0, 0};
          closedPrimary = true;
        } else {
          primary.active = false;
        }
        return;
      }
      case '^':
        if (primary.active && primary.count < kMaxPostfixOps) {
          primary.ops = static_cast<std::uint16_t>(primary.ops | static_cast<std::uint16_t>(PostfixOp::kDeref)
                                                                     << (2 * primary.count));
          ++primary.count;
          closedPrimary = true;
        } else {
          primary.active = false;
        }
        return;
      case '.':
        if (wasClosed && primary.active) {
          postfixDot = true;
        } else if (!lastRef) {
          primary.active = false;
        }
        return;
      case ';':
        // Brackets left open in broken source must not reach into the next statement.
        groups.clear();
        lostGroups = 0;
        primary.active = false;
        return;
      default:
        primary.active = false;
        return;
    }
  }
  if (a.kind == AtomKind::kKeyword && a.word == Word::kAs && !groups.empty()) groups.back().asNext = true;
  primary.active = false;
}

// Closes the with bodies of this frame opened at the given block level or deeper. Entries of
// another frame on top stop the loop, so an anonymous routine cannot close the withs around it.
void OutlineScanner::State::WithsEndAt(const Frame& f, std::uint32_t level) {
  const std::uint32_t fi = FrameIndex(f);
  while (!withs.empty() && withs.back().frame == fi && withs.back().level >= level) withs.pop_back();
}

// Run after blocks went down. In "with A do begin X; end;" the entry has level 1 and the end
// brings blocks back to 1, so the entry stays until the ";" closes it through WithsEndAt.
void OutlineScanner::State::WithsAbove(const Frame& f) {
  const std::uint32_t fi = FrameIndex(f);
  while (!withs.empty() && withs.back().frame == fi && withs.back().level > f.blocks) withs.pop_back();
}

// Decides whether an else belongs to an if inside a with body or to one around it. In "with A do
// if C then with B do X else Y" B has no open if and is popped, then A's count drops from 1 to 0
// and A stays open for Y.
void OutlineScanner::State::WithsElse(const Frame& f) {
  const std::uint32_t fi = FrameIndex(f);
  while (!withs.empty() && withs.back().frame == fi && withs.back().level == f.blocks) {
    if (withs.back().ifs > 0) {
      --withs.back().ifs;
      return;
    }
    withs.pop_back();
  }
}

// Reads one atom of a routine body or main block. True means the atom is used up; false leaves it
// to be read again in the step or frame just set.
bool OutlineScanner::State::Statements(Frame& f, const Atom& a) {
  switch (f.step) {
    case Step::kStart:
      break;
    case Step::kInlineNext:
      f.step = Step::kInlineNames;
      if (a.kind == AtomKind::kIdent) {
        const std::uint32_t d = Declare(a, f.inlineKind, f.scope);
        if (f.count == 0) f.first = d;
        ++f.count;
        return true;
      }
      f.step = Step::kStart;
      return false;
    case Step::kInlineNames:
      if (IsPunct(a, ',')) {
        f.step = Step::kInlineNext;
        return true;
      }
      if (IsPunct(a, ':')) {
        TypeBegin(f, TypeOwner::kInline);
        return true;
      }
      f.step = Step::kStart;
      f.depth = 0;
      // Taking the ":=" of "var I := 0" here leaves the value to be read as an ordinary
      // expression.
      return IsPunct(a, kAssign) || IsPunct(a, '=') ? true : false;
    case Step::kOnName:
      f.step = Step::kStart;
      if (a.kind == AtomKind::kIdent && IsPunct(Next(), ':')) {
        f.first = Declare(a, DeclKind::kVar, f.scope);
        f.count = 1;
        f.step = Step::kOnColon;
        return true;
      }
      return false;
    case Step::kOnColon:
      if (IsPunct(a, ':')) {
        TypeBegin(f, TypeOwner::kInline);
        return true;
      }
      f.step = Step::kStart;
      return false;
    case Step::kTypeExpr:
      if (TypeAtom(f, a)) return true;
      FinishType(f);
      f.step = Step::kStart;
      f.depth = 0;
      return IsPunct(a, kAssign) || IsPunct(a, '=');
    default:
      f.step = Step::kStart;
      break;
  }
  if (a.kind == AtomKind::kKeyword) {
    switch (a.word) {
      case Word::kBegin: case Word::kTry: case Word::kCase: case Word::kAsm: case Word::kRepeat:
        if (f.blocks < UINT32_MAX) ++f.blocks;
        f.depth = 0;
        return true;
      case Word::kEnd:
        f.depth = 0;
        // When blocks reaches 0 the body is over. PopFrame removes the frame f refers to, so f
        // must not be touched after it.
        if (f.blocks > 0) --f.blocks;
        WithsAbove(f);
        if (f.blocks == 0) {
          WithsEndAt(f, 0);
          if (f.kind == FrameKind::kFile) {
            f.phase = Phase::kDecls;
            f.step = Step::kStart;
          } else if (f.anonymous) {
            PopFrame();
          } else {
            f.phase = Phase::kAfterBody;
          }
        }
        return true;
      case Word::kUntil:
        // The last block is the body itself, so a stray until cannot end it.
        if (f.blocks > 1) --f.blocks;
        WithsAbove(f);
        return true;
      case Word::kElse:
        WithsElse(f);
        return true;
      case Word::kExcept:
      case Word::kFinally:
        // The statement before finally or except may lack its ";", so a with still open at this
        // level ends here.
        WithsEndAt(f, f.blocks);
        return true;
      case Word::kIf:
        if (!withs.empty() && withs.back().frame == FrameIndex(f) && withs.back().level == f.blocks) {
          ++withs.back().ifs;
        }
        return true;
      case Word::kWith:
        f.withPending = true;
        return true;
      case Word::kDo:
        if (f.withPending && f.depth == 0) {
          f.withPending = false;
          if (withs.size() < kMaxWiths) {
            withs.push_back(WithEntry{FrameIndex(f), f.blocks, 0, withHead.id});
          } else if (withHead.id < out->withs.size()) {
            // Too deep to follow: the body is read as the enclosing
            // statement's, which can then tell nothing.
            out->withs[withs.back().id < out->withs.size() ? withs.back().id : withHead.id].known = 0;
          }
        }
        return true;
      case Word::kVar:
      case Word::kConst:
        f.inlineKind = a.word == Word::kVar ? DeclKind::kVar : DeclKind::kConst;
        f.step = Step::kInlineNext;
        f.first = kNoIndex;
        f.count = 0;
        return true;
      case Word::kOn:
        f.step = Step::kOnName;
        return true;
      case Word::kProcedure:
      case Word::kFunction: {
        const Atom* n = Next();
        if (n && n->kind == AtomKind::kIdent) break;  // a heading: the block was never closed
        StartAnonymous(f);
        return true;
      }
      case Word::kInitialization:
      case Word::kFinalization:
        if (f.kind == FrameKind::kFile) {
          // An initialization part runs into finalization without an end of its own, so the block
          // count starts afresh at 1 and open withs are dropped.
          f.blocks = 1;
          withs.clear();
          return true;
        }
        break;
      case Word::kConstructor: case Word::kDestructor: case Word::kProperty: case Word::kType:
      case Word::kImplementation: case Word::kInterface: case Word::kUses: case Word::kUnit:
      case Word::kProgram: case Word::kClass: case Word::kThreadvar: case Word::kResourcestring:
      case Word::kExports: case Word::kOperator:
        break;
      default:
        return true;
    }
    // These words cannot continue a statement, so the body was never closed: go back to the file's
    // frame and let the word be read there.
    ToFile();
    return false;
  }
  if (a.kind == AtomKind::kPunct) {
    switch (a.punct) {
      case '(':
      case '[':
        ++f.depth;
        break;
      case ')':
      case ']':
        if (f.depth > 0) --f.depth;
        break;
      case ';':
        // A ";" also repairs unbalanced brackets and drops a with that never got its do.
        f.depth = 0;
        f.withPending = false;
        WithsEndAt(f, f.blocks);
        break;
      default:
        break;
    }
    return true;
  }
  if (a.kind == AtomKind::kIdent) {
    // Named arguments, Method(Name := Value), are left out.
    if (!(f.depth > 0 && IsPunct(Next(), kAssign))) Use(a);
  }
  return true;
}

}  // namespace vtx
