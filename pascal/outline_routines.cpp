// The declaration scanner's routines: headings, their names, parameters
// and directives, locals, and the nesting of one routine in another.
#include "pascal/outline_state.h"

namespace vtx {

// Reads routine headings one atom at a time, as a state machine on the stack of frames.
// StartRoutine or StartAnonymous pushes a frame, Routine dispatches each atom on that frame's
// phase, and Params, Directives and Locals do the work of theirs. A handler returns true when it
// used the atom and false when the atom must be read again, either in the phase just set or by the
// frame below after a pop. A named routine passes from its name through parameters and result to
// its directives, where it is decided whether a block follows; an anonymous one skips the name and
// the directives. The state sits in the frame and in qualifier, so a heading may run over several
// lines.
void OutlineScanner::State::StartRoutine(Frame& f, const Atom& a, bool classPrefix) {
  Frame r;
  r.kind = FrameKind::kRoutine;
  r.phase = Phase::kName;
  switch (a.word) {
    case Word::kFunction: r.declKind = DeclKind::kFunction; break;
    case Word::kConstructor: r.declKind = DeclKind::kConstructor; break;
    case Word::kDestructor: r.declKind = DeclKind::kDestructor; break;
    case Word::kOperator: r.declKind = DeclKind::kOperator; break;
    default: r.declKind = DeclKind::kProcedure; break;
  }
  // Both start as the enclosing scope. DeclareRoutine later gives scope a new one of the routine's
  // own, while outerScope stays where the name is declared and its qualifier is looked up.
  r.scope = r.outerScope = f.scope;
  // Directives compares this column with that of the next heading, which may itself start at its
  // class word. With class at column 2 and function at column 8 the heading starts at 2.
  r.column = classPrefix ? std::min(f.classCol, a.col) : a.col;
  // Headings among a type's members or in an interface section have their block elsewhere, so
  // Directives closes them without waiting for one.
  r.noBody = f.kind == FrameKind::kMembers ||
             (f.kind == FrameKind::kFile && out->scopes[f.scope].kind == ScopeKind::kInterface);
  // f is set before the push, because growing the frames vector can move the frame it refers to.
  f.step = Step::kStart;
  // The qualifier is shared by all headings. Text left from the last one would make this routine's
  // first name a member and end up in its declaration.
  qualifier.clear();
  if (!Push(r)) Skip(f);
}

// An anonymous method has no name to read, so it starts in the phase after one. Its decl stays
// kNoIndex and its scope stays the enclosing one, since DeclareRoutine is not reached.
void OutlineScanner::State::StartAnonymous(Frame& f) {
  Frame r;
  r.kind = FrameKind::kRoutine;
  r.phase = Phase::kAfterName;
  r.anonymous = true;
  r.scope = r.outerScope = f.scope;
  Push(r);
}

std::size_t OutlineScanner::State::SkipAngles(std::size_t i) const {
  if (i >= atomCount || !IsPunct(atoms[i], '<')) return i;
  std::uint32_t depth = 0;
  const std::size_t limit = std::min(atomCount, i + kLookahead);
  for (std::size_t j = i; j < limit; ++j) {
    // For <A<B>> the depth runs 1, 2, 1, 0 and the index after the last > is returned. Atom i is
    // known to be a <, so the depth is at least 1 before the first decrement.
    if (IsPunct(atoms[j], '<')) ++depth;
    if (IsPunct(atoms[j], '>') && --depth == 0) return j + 1;
    // Neither character belongs in a generic parameter list, so the < opened none and the caller
    // goes on from where it was.
    if (IsPunct(atoms[j], ';') || IsPunct(atoms[j], '(')) return i;
  }
  return i;
}

void OutlineScanner::State::DeclareRoutine(Frame& f, const Atom& a) {
  // In a method resolution clause the name refers to a method of the qualifying type. It becomes a
  // reference and not a declaration, and the rest is read up to the ";".
  if (f.resolution) {
    PushRef(a, RefRole::kMember, f.outerScope, kNoIndex);
    emitted = true;
    f.phase = Phase::kSkipHeading;
    return;
  }
  f.decl = Declare(a, f.declKind, f.outerScope);
  out->declarations[f.decl].qualifier = qualifier;
  f.scope = NewScope(ScopeKind::kRoutine, f.outerScope, f.decl);
  f.phase = Phase::kAfterName;
}

bool OutlineScanner::State::Routine(Frame& f, const Atom& a) {
  // While a generic parameter list is open its atoms are swallowed here, before the phase sees
  // them. The words class and constructor may stand in it as constraints, as in <T: class,
  // constructor>; another breaking keyword, a ";" or a "(" gives the list up and is read again in
  // the same phase.
  if (f.angle > 0 && (f.phase == Phase::kNameDot || f.phase == Phase::kAfterName)) {
    if (IsPunct(a, '<')) {
      ++f.angle;
    } else if (IsPunct(a, '>')) {
      --f.angle;
    } else if (IsPunct(a, ';') || IsPunct(a, '(') ||
               (a.kind == AtomKind::kKeyword && Breaks(f, a) && !IsWord(a, Word::kClass) &&
                !IsWord(a, Word::kConstructor))) {
      f.angle = 0;
      return false;
    }
    return true;
  }
  switch (f.phase) {
    case Phase::kName: {
      if (a.kind == AtomKind::kIdent) {
        // A dot after the name, past directives and generic parameters, makes it a qualifier part;
        // otherwise it is the routine's own name. The lookahead sees this line only.
        std::size_t j = at + 1;
        while (j < atomCount && atoms[j].kind == AtomKind::kDirective) ++j;
        j = SkipAngles(j);
        if (j < atomCount && IsPunct(atoms[j], '.')) {
          // The last frame is this routine, so the one before it is what encloses it. A dotted
          // name inside a type's members can only be a method resolution clause.
          const bool members = frames.size() >= 2 && frames[frames.size() - 2].kind == FrameKind::kMembers;
          if (members) f.resolution = true;
          PushRef(a, qualifier.empty() ? RefRole::kUse : RefRole::kMember, f.outerScope, kNoIndex);
          emitted = true;
          // TOuter.TInner.Run leaves "TOuter.TInner" here and declares Run. Generic parameters are
          // not added: TList<T>.Add leaves "TList".
          if (!qualifier.empty()) qualifier += '.';
          qualifier += Text(a);
          f.phase = Phase::kNameDot;
          return true;
        }
        DeclareRoutine(f, a);
        return true;
      }
      // An operator may be named by a keyword, such as in, or by punctuation. The := operator is
      // one atom with the code kAssign, so the test against ":" lets it through.
      if (f.declKind == DeclKind::kOperator &&
          (a.kind == AtomKind::kKeyword ||
           (a.kind == AtomKind::kPunct && a.punct != '(' && a.punct != ';' && a.punct != ':'))) {
        Atom name = a;
        if (a.kind == AtomKind::kPunct) {
          // <=, **, >< ...: neighbouring characters make one operator.
          while (at + 1 < atomCount && atoms[at + 1].kind == AtomKind::kPunct &&
                 atoms[at + 1].col == name.col + name.len && atoms[at + 1].punct != '(' &&
                 atoms[at + 1].punct != ';' && atoms[at + 1].punct != ':' && name.len < 3) {
            name.len += atoms[at + 1].len;
            ++at;
          }
        }
        DeclareRoutine(f, name);
        return true;
      }
      PopRoutine(false);
      return false;
    }
    case Phase::kNameDot:
      if (IsPunct(a, '<')) {
        f.angle = 1;
        return true;
      }
      if (IsPunct(a, '.')) {
        f.phase = Phase::kName;
        return true;
      }
      PopRoutine(false);
      return false;
    case Phase::kAfterName:
      if (IsPunct(a, '<')) {
        f.angle = 1;
      } else if (IsPunct(a, '(')) {
        f.phase = Phase::kParams;
        f.step = Step::kParamStart;
        f.depth = 0;
      } else if (IsPunct(a, ':')) {
        f.phase = Phase::kResult;
        // The type that follows belongs to the routine's own declaration, so the entry is that one
        // declaration, or none for an anonymous method.
        f.first = f.decl;
        f.count = f.decl == kNoIndex ? 0 : 1;
        NoteResultLine(f);
        TypeBegin(f, TypeOwner::kResult);
      } else if (IsPunct(a, ';') && !f.anonymous) {
        f.phase = Phase::kDirectives;
        f.dirArgs = false;
      } else if (IsPunct(a, '=') && !f.anonymous) {
        f.phase = Phase::kSkipHeading;
      } else if (f.anonymous) {
        // The atom is not used up: Locals must see it to find the block's begin or a declaration
        // word.
        f.phase = Phase::kLocals;
        f.step = Step::kStart;
        return false;
      } else {
        f.phase = Phase::kDirectives;
        f.dirArgs = false;
        return false;
      }
      return true;
    case Phase::kParams: return Params(f, a);
    case Phase::kAfterParams:
      if (IsPunct(a, ':')) {
        f.phase = Phase::kResult;
        f.first = f.decl;
        f.count = f.decl == kNoIndex ? 0 : 1;
        NoteResultLine(f);
        TypeBegin(f, TypeOwner::kResult);
        return true;
      }
      if (f.anonymous) {
        f.phase = Phase::kLocals;
        f.step = Step::kStart;
        return false;
      }
      if (IsPunct(a, ';')) {
        f.phase = Phase::kDirectives;
        f.dirArgs = false;
        return true;
      }
      // The phase stays as it is, so the ":" after this name still starts the result type.
      if (a.kind == AtomKind::kIdent && f.declKind == DeclKind::kOperator && IsPunct(Next(), ':')) {
        Declare(a, DeclKind::kVar, f.scope);  // Free Pascal's named result
        return true;
      }
      f.phase = Phase::kDirectives;
      f.dirArgs = false;
      return false;
    case Phase::kResult:
      if (TypeAtom(f, a)) return true;
      FinishType(f);
      if (f.anonymous) {
        f.phase = Phase::kLocals;
        f.step = Step::kStart;
        return false;
      }
      f.phase = Phase::kDirectives;
      f.dirArgs = false;
      // Only the ";" is used up. With "function F: Integer inline;" the word inline ends the type
      // and is read again as a directive.
      return IsPunct(a, ';');
    case Phase::kSkipHeading:
      if (IsPunct(a, ';')) {
        PopRoutine(false);
        return true;
      }
      if (Breaks(f, a)) {
        PopRoutine(false);
        return false;
      }
      if (a.kind == AtomKind::kIdent) Use(a);
      return true;
    case Phase::kDirectives: return Directives(f, a);
    case Phase::kLocals: return Locals(f, a);
    case Phase::kBody: return Statements(f, a);
    case Phase::kAfterBody:
      // A ";" right after the block belongs to the routine; any other atom is left to the frame
      // below.
      PopFrame();
      return IsPunct(a, ';');
    default:
      PopFrame();
      return false;
  }
}

void OutlineScanner::State::MarkOptional(const Frame& f) {
  if (f.first == kNoIndex) return;
  // The sum is made in size_t so that it cannot wrap at 32 bits, and is cut to the declarations
  // that exist. For "A, B: Integer = 0" with first 10 and count 2, entries 10 and 11 are marked.
  const std::size_t end = std::min<std::size_t>(std::size_t{f.first} + f.count, out->declarations.size());
  for (std::size_t i = f.first; i < end; ++i) {
    if (out->declarations[i].kind == DeclKind::kParameter) out->declarations[i].optional = true;
  }
}

void OutlineScanner::State::NameParameter(Frame& f, const Atom& a) {
  if (f.anonymous) return;  // an anonymous method's parameters have no scope of their own
  const std::uint32_t d = Declare(a, DeclKind::kParameter, f.scope);
  if (f.count == 0) f.first = d;
  ++f.count;
}

bool OutlineScanner::State::Params(Frame& f, const Atom& a) {
  switch (f.step) {
    case Step::kParamStart:
      if (IsWord(a, Word::kConst) || IsWord(a, Word::kVar) || IsWord(a, Word::kOut) || IsWord(a, Word::kConstref) ||
          IsPunct(a, ';')) {
        return true;
      }
      if (a.kind == AtomKind::kIdent) {
        // In "out Value: Integer" a name follows, so out is a modifier; in "Out: Integer" a colon
        // follows, so it is the parameter's name. Next looks no further than this line.
        const Atom* n = Next();
        // A modifier the lexer left plain: out and constref before a name.
        if (n && n->kind == AtomKind::kIdent && (EqualsNoCase(Text(a), "CONSTREF") || EqualsNoCase(Text(a), "OUT"))) {
          return true;
        }
        // Each group starts empty. Otherwise its type and default value would also go to the names
        // of the group before it.
        f.first = kNoIndex;
        f.count = 0;
        NameParameter(f, a);
        f.step = Step::kParamNames;
        return true;
      }
      if (IsPunct(a, '[')) {
        f.step = Step::kParamAttr;
        f.depth = 1;
        return true;
      }
      if (IsPunct(a, ')')) {
        f.phase = Phase::kAfterParams;
        return true;
      }
      // A keyword that no parameter can hold means the list was cut short. It is read again after
      // the parameters, so that an unclosed "(" does not swallow the code that follows.
      if (Breaks(f, a)) {
        f.phase = Phase::kAfterParams;
        return false;
      }
      return true;
    case Step::kParamAttr:
      // Both kinds of bracket share one counter: [Attr(1)] runs 1, 2, 1, 0, and at 0 the parameter
      // itself may start.
      if (IsPunct(a, '[') || IsPunct(a, '(')) {
        ++f.depth;
      } else if (IsPunct(a, ']') || IsPunct(a, ')')) {
        if (f.depth > 0) --f.depth;
        if (f.depth == 0) f.step = Step::kParamStart;
      } else if (a.kind == AtomKind::kIdent) {
        Use(a);
      } else if (Breaks(f, a)) {
        f.phase = Phase::kAfterParams;
        return false;
      }
      return true;
    case Step::kParamNames:
      if (IsPunct(a, ',')) {
        f.step = Step::kParamNext;
      } else if (IsPunct(a, ':')) {
        TypeBegin(f, TypeOwner::kParam);
      } else if (IsPunct(a, ';')) {
        // A group may end without a type, as the untyped "const Buf" does.
        f.step = Step::kParamStart;
      } else if (IsPunct(a, ')')) {
        f.phase = Phase::kAfterParams;
      } else if (IsPunct(a, '=')) {
        MarkOptional(f);
        f.step = Step::kParamDefault;
        f.depth = 0;
      } else if (Breaks(f, a)) {
        f.phase = Phase::kAfterParams;
        return false;
      }
      return true;
    case Step::kParamNext:
      // The step is set first, so an atom that is no name is read again as if it followed one: in
      // "A, : Integer" the colon still starts the type.
      f.step = Step::kParamNames;
      if (a.kind == AtomKind::kIdent) {
        NameParameter(f, a);
        return true;
      }
      return false;
    case Step::kTypeExpr:
      if (TypeAtom(f, a)) return true;
      FinishType(f);
      if (IsPunct(a, ';')) {
        f.step = Step::kParamStart;
      } else if (IsPunct(a, ')')) {
        f.phase = Phase::kAfterParams;
      } else if (IsPunct(a, '=')) {
        MarkOptional(f);
        f.step = Step::kParamDefault;
        f.depth = 0;
      } else {
        f.phase = Phase::kAfterParams;
        return false;
      }
      return true;
    case Step::kParamDefault:
      if (IsPunct(a, '(') || IsPunct(a, '[')) {
        ++f.depth;
      } else if (IsPunct(a, ')')) {
        // In "(A: Integer = Ord('x'))" the first ")" brings the depth from 1 to 0 and the second,
        // met at 0, closes the parameter list.
        if (f.depth == 0) {
          f.phase = Phase::kAfterParams;
        } else {
          --f.depth;
        }
      } else if (IsPunct(a, ']')) {
        if (f.depth > 0) --f.depth;
      } else if (IsPunct(a, ';')) {
        if (f.depth == 0) f.step = Step::kParamStart;
      } else if (a.kind == AtomKind::kIdent) {
        Use(a);
      } else if (Breaks(f, a)) {
        f.phase = Phase::kAfterParams;
        return false;
      }
      return true;
    default:
      // Going back to a group's start ends the rereading, because that step either uses the atom
      // or leaves the parameters.
      f.step = Step::kParamStart;
      return false;
  }
}

bool OutlineScanner::State::Directives(Frame& f, const Atom& a) {
  const bool members = frames.size() >= 2 && frames[frames.size() - 2].kind == FrameKind::kMembers;
  if (f.dirArgs) {
    if (IsPunct(a, ';') && f.depth == 0) {
      f.dirArgs = false;
      return true;
    }
    if (IsPunct(a, '(') || IsPunct(a, '[')) {
      ++f.depth;
      return true;
    }
    if (IsPunct(a, ')') || IsPunct(a, ']')) {
      if (f.depth > 0) --f.depth;
      return true;
    }
    // The directive lacks its ";". The depth is cleared too, since a bracket may still be open,
    // and the keyword is read again as what follows the heading.
    if (a.kind == AtomKind::kKeyword && (Breaks(f, a) || (members && IsVisibility(a.word)))) {
      f.dirArgs = false;
      f.depth = 0;
      return false;
    }
    if (a.kind == AtomKind::kIdent) Use(a);
    return true;
  }
  if (IsPunct(a, ';')) return true;
  if (a.kind == AtomKind::kKeyword) {
    const Word w = a.word;
    bool directive = IsDirectiveWord(w) || w == Word::kInline || w == Word::kLibrary;
    if (directive && IsVisibility(w)) {
      // public; and public name 'x' are Free Pascal's modifiers; elsewhere
      // in a type the word opens the next section.
      const Atom* n = Next();
      // In a type, "public;" stays a directive, but public before a field's name does not. It then
      // falls through to the end of the heading and is left to the enclosing members.
      directive = !members || IsPunct(n, ';') || IsWord(n, Word::kName);
    }
    if (directive) {
      // The block is not here, but further directives may follow, so the frame is closed only at
      // the first atom that is none.
      if (w == Word::kForward || w == Word::kExternal || w == Word::kWeakexternal) f.noBody = true;
      if (w == Word::kOverload && f.decl < out->declarations.size()) out->declarations[f.decl].overload = true;
      f.dirArgs = true;
      f.depth = 0;
      return true;
    }
  }
  if (IsPunct(a, '[')) {
    f.dirArgs = true;
    // The bracket just read counts as depth 1, so a ";" inside it ends nothing. After the "]" the
    // reading goes on to a ";" or a breaking keyword.
    f.depth = 1;
    return true;
  }
  // The heading is complete: does a block follow?
  if (f.noBody || f.resolution) {
    PopRoutine(false);
    return false;
  }
  if (a.kind == AtomKind::kKeyword) {
    const Word w = a.word;
    const bool heading = IsHeadingWord(w) || w == Word::kClass || w == Word::kGeneric;
    // Indentation decides first: with this heading at column 0, one at column 2 is taken as a
    // local routine. One at column 0 ends this routine unless NestedHeading finds that it must be
    // inside.
    if (heading && a.col <= f.column && !NestedHeading(f)) {
      // A heading no deeper than this one: this one was a heading alone
      // (an include file's list, or {$ifdef} alternatives).
      PopRoutine(false);
      return false;
    }
    if (heading || w == Word::kVar || w == Word::kConst || w == Word::kType || w == Word::kLabel ||
        w == Word::kBegin || w == Word::kAsm || w == Word::kThreadvar || w == Word::kResourcestring) {
      // The first word of the local part already proves that a block belongs to this heading. The
      // word is not used up, so Locals reads it as the start of an entry.
      if (f.decl != kNoIndex) out->declarations[f.decl].body = true;
      f.phase = Phase::kLocals;
      f.step = Step::kStart;
      f.section = Section::kNone;
      return false;
    }
  }
  PopRoutine(false);
  return false;
}

bool OutlineScanner::State::NestedHeading(const Frame& f) const {
  if (f.decl >= out->declarations.size()) return false;
  const Declaration& decl = out->declarations[f.decl];
  bool bodyOnly = !decl.qualifier.empty();
  if (!bodyOnly && f.outerScope < out->scopes.size()) {
    const ScopeKind kind = out->scopes[f.outerScope].kind;
    // An implementation scope counts only in a file whose first scope is an interface, or in a
    // named file that is no unit. A nameless list of headings is thereby left out.
    bodyOnly = kind == ScopeKind::kRoutine ||
               (kind == ScopeKind::kImplementation &&
                (out->scopes[0].kind == ScopeKind::kInterface ||
                 (!out->name.empty() && out->kind != DeclKind::kUnit)));
  }
  if (!bodyOnly) return false;
  // The new heading's first name: after class or generic and the heading word.
  std::size_t k = 0;
  // k counts the prefix words passed over. In "class function Foo" it ends at 1 and the name is
  // atom 2 after the current one; in "procedure Foo" it stays 0 and the name is atom 1.
  const Atom* word = &atoms[at];
  while (word && word->kind == AtomKind::kKeyword && (word->word == Word::kClass || word->word == Word::kGeneric)) {
    word = Next(++k);
  }
  const Atom* name = word ? Next(k + 1) : nullptr;
  if (!name || name->kind != AtomKind::kIdent) return false;
  // Only first parts are compared, without regard to the case of ASCII letters. After TFoo.Bar, a
  // heading TFoo.Baz shares "TFoo" and is a sibling, while Helper differs and is nested.
  std::string_view mine = decl.qualifier.empty() ? std::string_view(decl.name) : std::string_view(decl.qualifier);
  mine = mine.substr(0, mine.find('.'));
  const std::string_view other = Text(*name);
  return !EqualFolded(mine, other);
}

bool OutlineScanner::State::Locals(Frame& f, const Atom& a) {
  // These words count only at the start of an entry; in the middle of one they are left to
  // DeclPart.
  if (f.step == Step::kStart && a.kind == AtomKind::kKeyword) {
    switch (a.word) {
      case Word::kBegin:
      case Word::kAsm:
        f.phase = Phase::kBody;
        f.step = Step::kStart;
        // The begin or asm is used up here, so the block count starts with it already open.
        f.blocks = 1;
        f.depth = 0;
        return true;
      // None of these words can open a local declaration, so the routine ends without a block and
      // the word is read again by the frame below.
      case Word::kProperty: case Word::kEnd: case Word::kImplementation: case Word::kInterface:
      case Word::kInitialization: case Word::kFinalization: case Word::kUses: case Word::kUnit:
      case Word::kProgram: case Word::kExports: case Word::kCase:
      case Word::kPrivate: case Word::kProtected: case Word::kPublic: case Word::kPublished:
      case Word::kAutomated: case Word::kStrict:
        if (f.anonymous) {
          PopFrame();
        } else {
          PopRoutine(false);
        }
        return false;
      default:
        break;
    }
  }
  // Once a section such as var is open, a name starts its next entry, so this test applies only
  // before the first section.
  if (f.step == Step::kStart && f.anonymous && f.section == Section::kNone && a.kind != AtomKind::kKeyword) {
    // An anonymous method is followed by its block; anything else means
    // the word was no such method.
    PopFrame();
    return false;
  }
  return DeclPart(f, a);
}

void OutlineScanner::State::NoteResultLine(const Frame& f) {
  if (f.decl >= out->declarations.size()) return;
  Declaration& d = out->declarations[f.decl];
  if (lineNo >= d.at.line && lineNo - d.at.line <= 0xFFFF) d.resultLines = static_cast<std::uint16_t>(lineNo - d.at.line);
}

}  // namespace vtx
