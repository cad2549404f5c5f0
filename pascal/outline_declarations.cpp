// The declaration scanner in declaration parts: entries of every section,
// structured types and their members, type expressions and their shapes,
// properties and values.
#include "pascal/outline_state.h"

namespace vtx {

// Tells whether a keyword shows that the entry being read was broken off. Callers then go back to
// kStart and return false, so that the same word opens the next entry. Some words count in certain
// frames alone: case and the visibility words among members, requires, contains and package at
// file level.
bool OutlineScanner::State::Breaks(const Frame& f, const Atom& a) {
  if (a.kind != AtomKind::kKeyword) return false;
  switch (a.word) {
    case Word::kBegin: case Word::kEnd: case Word::kVar: case Word::kConst: case Word::kType:
    case Word::kThreadvar: case Word::kResourcestring: case Word::kLabel: case Word::kProcedure:
    case Word::kFunction: case Word::kConstructor: case Word::kDestructor: case Word::kOperator:
    case Word::kProperty: case Word::kImplementation: case Word::kInterface:
    case Word::kInitialization: case Word::kFinalization: case Word::kUses: case Word::kExports:
    case Word::kUnit: case Word::kProgram: case Word::kAsm: case Word::kClass:
      return true;
    case Word::kCase:
      return f.kind == FrameKind::kMembers;
    case Word::kRequires: case Word::kContains: case Word::kPackage:
      return f.kind == FrameKind::kFile;
    default:
      return f.kind == FrameKind::kMembers && IsVisibility(a.word);
  }
}

// Gives up on the current entry. SkipAtom then reads on to a ";" outside brackets, still recording
// the names it passes.
void OutlineScanner::State::Skip(Frame& f) {
  f.step = Step::kSkip;
  f.depth = 0;
}

// Starts a type expression for the names f.first to f.first + f.count - 1. Two readers run over it
// side by side: typeText collects a type that is just a name, shapeText the name inside a pointer,
// array or generic. Both texts belong to the scanner and not to the frame, so types of nested
// members overwrite them.
void OutlineScanner::State::TypeBegin(Frame& f, TypeOwner owner) {
  f.step = Step::kTypeExpr;
  f.owner = owner;
  f.depth = 0;
  f.angle = 0;
  f.enumAt = 0;
  f.simple = true;
  f.typeStarted = false;
  f.lastWasName = false;
  f.afterOf = false;
  f.afterTo = false;
  f.procType = false;
  f.inValue = false;
  f.shapeLost = false;
  typeText.clear();
  shape = Shape::kStart;
  shapeText.clear();
  shapeDepth = 0;
}

// A small state machine over the atoms of one type, which recognises ^Name, array of Name,
// Name<...> and a dotted name. Whatever does not fit ends in kOther, and no atom leads out of
// that. "packed array[0..7] of Byte" goes kPrefix, kArray, kArrayOf, kElement with the text Byte;
// "array of array of T" ends in kOther at the second array.
void OutlineScanner::State::ShapeAtom(const Atom& a) {
  const bool ident = a.kind == AtomKind::kIdent;
  const bool dot = IsPunct(a, '.');
  auto name = [&](Shape next) {
    shapeText.assign(Text(a));
    shape = next;
  };
  auto more = [&](Shape next) {
    shapeText += '.';
    shapeText += Text(a);
    shape = next;
  };
  switch (shape) {
    case Shape::kStart:
    case Shape::kPrefix:
      if (ident) return name(Shape::kName);
      if (IsPunct(a, '^') && shape == Shape::kStart) {
        shape = Shape::kCaret;
        return;
      }
      if (a.kind == AtomKind::kKeyword) {
        if (a.word == Word::kArray) {
          shape = Shape::kArray;
          return;
        }
        if (a.word == Word::kPacked || a.word == Word::kType || a.word == Word::kSpecialize) {
          shape = Shape::kPrefix;  // packed array, a distinct type, specialize
          return;
        }
      }
      break;
    case Shape::kCaret:
      if (ident) return name(Shape::kPointer);
      break;
    case Shape::kPointer:
      if (dot) {
        shape = Shape::kPointerDot;
        return;
      }
      break;
    case Shape::kPointerDot:
      if (ident) return more(Shape::kPointer);
      break;
    case Shape::kName:
      if (dot) {
        shape = Shape::kNameDot;
        return;
      }
      if (IsPunct(a, '<')) {
        shape = Shape::kAngle;
        shapeDepth = 1;
        return;
      }
      break;
    case Shape::kNameDot:
      if (ident) return more(Shape::kName);
      break;
    case Shape::kAngle:
      if (IsPunct(a, '<')) ++shapeDepth;
      // The arguments are passed over, nested ones counted in shapeDepth, so TList<TPair<A, B>>
      // keeps the text TList.
      if (IsPunct(a, '>') && --shapeDepth == 0) shape = Shape::kGeneric;
      return;
    case Shape::kArray:
      if (IsPunct(a, '[')) {
        ++shapeDepth;
        return;
      }
      if (IsPunct(a, ']') && shapeDepth > 0) {
        --shapeDepth;
        return;
      }
      // Index bounds inside the brackets do not matter to the shape.
      if (shapeDepth > 0) return;
      if (a.kind == AtomKind::kKeyword && a.word == Word::kOf) {
        shape = Shape::kArrayOf;
        return;
      }
      break;
    case Shape::kArrayOf:
      if (ident) return name(Shape::kElement);
      break;
    case Shape::kElement:
      if (dot) {
        shape = Shape::kElementDot;
        return;
      }
      break;
    case Shape::kElementDot:
      if (ident) return more(Shape::kElement);
      break;
    case Shape::kGeneric:
    case Shape::kOther:
      break;
  }
  shape = Shape::kOther;
}

void OutlineScanner::State::FinishType(Frame& f) {
  // A structured type's own declaration keeps no name here: only what
  // has a type does, and types that name another.
  const std::size_t end =
      f.first == kNoIndex ? 0 : std::min<std::size_t>(std::size_t{f.first} + f.count, out->declarations.size());
  const bool typeDecl = f.owner == TypeOwner::kTypeDecl;
  if (f.simple && f.typeStarted && !typeText.empty() && !typeDecl) {
    // With "A, B: Integer" both declarations get the name, which is why the names of one list have
    // to be declared in a row.
    for (std::size_t i = f.first; i < end; ++i) out->declarations[i].typeName = typeText;
  } else if (f.typeStarted && !f.shapeLost &&
             (shape == Shape::kPointer || shape == Shape::kElement || shape == Shape::kGeneric ||
              (typeDecl && shape == Shape::kName))) {
    const TypeForm form = shape == Shape::kPointer   ? TypeForm::kPointer
                          : shape == Shape::kElement ? TypeForm::kArray
                                                     : TypeForm::kName;
    // For "P: ^TNode" the declaration gets TNode and kPointer. In a type declaration just an entry
    // still of kind kType is written, so a class keeps the ancestor that Heritage stored in
    // typeName.
    for (std::size_t i = f.first; i < end; ++i) {
      Declaration& d = out->declarations[i];
      if (typeDecl && d.kind != DeclKind::kType) continue;
      d.typeName = shapeText;
      d.form = form;
    }
  }
  f.simple = false;
}

// Opens a frame for the members of a structured type. f is left in kTypeExpr at depth 0, so that
// after the members' end it goes on with whatever follows, usually a ";" that TypeEnd takes.
// shapeLost is set because the members reuse the shared shape and text.
void OutlineScanner::State::PushMembers(Frame& f) {
  f.shapeLost = true;
  f.step = Step::kTypeExpr;
  f.simple = false;
  f.typeStarted = true;
  f.depth = 0;
  f.enumAt = 0;
  // At the nesting limit no frame is opened, and f reads the members itself as atoms of its type
  // expression.
  if (frames.size() >= kMaxFrames) return;
  Frame m;
  m.kind = FrameKind::kMembers;
  m.phase = Phase::kDecls;
  m.section = Section::kField;
  // A type spelled out in a routine's heading (a result or parameter of
  // type "object ... end") belongs to no declaration of its own: the
  // routine already owns its scope.
  m.decl = f.first < out->declarations.size() && out->declarations[f.first].members == kNoIndex ? f.first
                                                                                                 : kNoIndex;
  // In "A, B: record ... end" the scope is tied to A, the first name of the list.
  m.scope = NewScope(ScopeKind::kMembers, f.scope, m.decl);
  m.outerScope = f.scope;
  Push(m);
}

// Reads one atom of a declaration part according to f.step. False means the atom was not used: the
// step or frame has been changed and the same atom is to be read again there. A branch that
// returns false must therefore change one of them, or reading would not advance.
bool OutlineScanner::State::DeclPart(Frame& f, const Atom& a) {
  switch (f.step) {
    case Step::kStart: return EntryStart(f, a);
    case Step::kHeading: return Heading(f, a);
    case Step::kHeadingDot:
      if (IsPunct(a, '.')) {
        f.step = Step::kHeadingPart;
      } else if (IsPunct(a, '(')) {
        f.step = Step::kHeadingParams;
      } else if (IsPunct(a, ';')) {
        f.step = Step::kStart;
      } else {
        Skip(f);
        return false;
      }
      return true;
    case Step::kHeadingPart:
      if (a.kind == AtomKind::kIdent && f.first < out->declarations.size()) {
        Declaration& d = out->declarations[f.first];
        d.name += '.';
        d.name += Text(a);
        out->name = d.name;
        if (refs && headRef < refs->size() && headLine == lineNo) {
          Reference& r = (*refs)[headRef];
          // Stretches the first part's reference over the whole dotted name. With System at column
          // 5 and Classes at column 12 the length becomes 12 + 7 - 5 = 14. This holds on one line
          // alone, hence the test of headLine.
          r.length = a.col + a.len - r.at.column;
        }
        f.step = Step::kHeadingDot;
        return true;
      }
      f.step = Step::kHeadingDot;
      return false;
    case Step::kHeadingParams:
      if (IsPunct(a, ')')) f.step = Step::kHeadingDot;
      // A ";" ends the heading even when the ")" is missing.
      if (IsPunct(a, ';')) f.step = Step::kStart;
      if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kTypeName:
      if (IsPunct(a, '<')) {
        f.step = Step::kGenericParams;
        f.angle = 1;
        return true;
      }
      if (IsPunct(a, '=')) {
        f.step = Step::kTypeDef;
        f.afterTo = false;  // here: "= type" seen
        return true;
      }
      if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      Skip(f);
      return false;
    case Step::kGenericParams:
      if (IsPunct(a, '<')) {
        ++f.angle;
      } else if (IsPunct(a, '>')) {
        // Back to kTypeName, which then expects the "=".
        if (--f.angle == 0) f.step = Step::kTypeName;
      } else if (a.kind == AtomKind::kKeyword &&
                 (a.word == Word::kBegin || a.word == Word::kEnd || a.word == Word::kImplementation ||
                  a.word == Word::kVar || a.word == Word::kType || IsHeadingWord(a.word))) {
        // Breaks would be too strict in this list, since it stops at class, which can constrain a
        // parameter as in TList<T: class>.
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kTypeDef: return TypeDef(f, a);
    case Step::kStructHead: return StructHead(f, a);
    case Step::kHeritage: return Heritage(f, a);
    case Step::kEnum: return Enum(f, a);
    case Step::kTypeExpr:
      if (TypeAtom(f, a)) return true;
      return TypeEnd(f, a);
    case Step::kNameList:
      if (IsPunct(a, ',')) {
        f.step = Step::kNextName;
      } else if (IsPunct(a, ':')) {
        TypeBegin(f, TypeOwner::kVar);
      } else {
        Skip(f);
        return false;
      }
      return true;
    case Step::kNextName:
      if (a.kind == AtomKind::kIdent) {
        // Has to follow the previous name's declaration directly, since FinishType finds the names
        // of a list by first and count.
        Declare(a, f.section == Section::kField ? DeclKind::kField : DeclKind::kVar, f.scope);
        ++f.count;
        f.step = Step::kNameList;
        return true;
      }
      Skip(f);
      return false;
    case Step::kConstAfterName:
      if (IsPunct(a, ':')) {
        TypeBegin(f, TypeOwner::kConst);
      } else if (IsPunct(a, '=')) {
        f.step = Step::kValue;
        f.depth = 0;
      } else {
        Skip(f);
        return false;
      }
      return true;
    case Step::kValue: return Value(f, a);
    case Step::kSkip: return SkipAtom(f, a);
    case Step::kAttribute:
      if (IsPunct(a, '[') || IsPunct(a, '(')) {
        ++f.depth;
      } else if (IsPunct(a, ']') || IsPunct(a, ')')) {
        if (f.depth > 0) --f.depth;
        // EntryStart set the depth to 1 for the opening "[", so 0 is reached at its own closer and
        // the declaration after the attribute starts afresh.
        if (f.depth == 0) f.step = Step::kStart;
      } else if (a.kind == AtomKind::kIdent) {
        Use(a);
      } else if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kLabels:
      if (a.kind == AtomKind::kIdent) {
        // Numeric labels are no identifiers and pass without a declaration.
        Declare(a, DeclKind::kLabel, f.scope);
      } else if (IsPunct(a, ';')) {
        f.step = Step::kStart;
      } else if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kUsesName:
    case Step::kUsesAfter:
    case Step::kUsesPart:
    case Step::kUsesIn:
      return Uses(f, a);
    case Step::kPropName:
      if (a.kind == AtomKind::kIdent) {
        f.first = Declare(a, DeclKind::kProperty, f.scope);
        f.count = 1;
        f.step = Step::kPropAfterName;
        return true;
      }
      Skip(f);
      return false;
    case Step::kPropAfterName:
      if (IsPunct(a, '[')) {
        f.step = Step::kPropParams;
        f.depth = 1;
      } else if (IsPunct(a, ':')) {
        TypeBegin(f, TypeOwner::kProperty);
      } else if (IsPunct(a, ';')) {
        f.step = Step::kStart;
      } else {
        // A property redeclared without a type goes straight to its specifiers, as in "property
        // Color default clRed;".
        f.step = Step::kPropSpec;
        f.depth = 0;
        return false;
      }
      return true;
    case Step::kPropParams:
      if (IsPunct(a, '[') || IsPunct(a, '(')) {
        ++f.depth;
      } else if (IsPunct(a, ']') || IsPunct(a, ')')) {
        if (f.depth > 0) --f.depth;
        if (f.depth == 0) f.step = Step::kPropAfterName;
      } else if (a.kind == AtomKind::kIdent) {
        const Atom* n = Next();
        if (!(IsPunct(n, ':') || IsPunct(n, ','))) Use(a);  // names of the parameters are left out
      } else if (Breaks(f, a) && !IsWord(a, Word::kConst) && !IsWord(a, Word::kVar)) {
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kPropSpec:
      if (IsPunct(a, ';') && f.depth == 0) {
        // The specifiers end here, so the "default;" that marks a default array property arrives
        // as an entry of its own and EntryStart handles it.
        f.step = Step::kStart;
      } else if (IsPunct(a, '(') || IsPunct(a, '[')) {
        ++f.depth;
      } else if ((IsPunct(a, ')') || IsPunct(a, ']')) && f.depth > 0) {
        --f.depth;
      } else if (a.kind == AtomKind::kIdent) {
        Use(a);
      } else if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kVariantTag:
      if (a.kind == AtomKind::kIdent) {
        if (IsPunct(Next(), ':')) {
          f.first = Declare(a, DeclKind::kField, f.scope);
          f.count = 1;
        } else {
          Use(a);
          // case Tag: Integer of: the tag's type, when it is one plain name.
          if (f.first < out->declarations.size() && f.count == 1 && !afterDot && IsWord(Next(), Word::kOf)) {
            out->declarations[f.first].typeName = Text(a);
          }
          f.count = 0;
        }
      } else if (IsWord(a, Word::kOf)) {
        f.count = 0;
        f.step = Step::kVariantLabels;
        f.labelColon = false;
        f.exprParen = 0;
      } else if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      return true;
    case Step::kVariantLabels:
      if (a.kind == AtomKind::kIdent) {
        Use(a);
        f.labelColon = false;
      } else if (IsPunct(a, ':')) {
        // A "(" opens a variant's fields when it follows the colon of a label list. A colon inside
        // parentheses does not count.
        f.labelColon = f.exprParen == 0;
      } else if (IsPunct(a, '(')) {
        if (f.labelColon) {
          // variant counts the field lists now open. In "1: (X: Integer);" it goes to 1 here, the
          // fields are read as ordinary entries from kStart, and the ")" takes it back to 0 in
          // EntryStart.
          ++f.variant;
          f.labelColon = false;
          f.section = Section::kField;
          f.step = Step::kStart;
        } else {
          ++f.exprParen;
        }
      } else if (IsPunct(a, ')')) {
        if (f.exprParen > 0) {
          --f.exprParen;
        } else if (f.variant > 0) {
          // This ")" closes an outer field list. With a case nested in a variant, the inner list's
          // ")" brings variant from 2 to 1 and returns to the labels, and the next ")" arrives
          // here and brings it to 0.
          --f.variant;
        }
      } else if (Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      } else {
        f.labelColon = false;
      }
      return true;
    default:
      // A step that belongs to statements has no meaning here; start over with the same atom.
      f.step = Step::kStart;
      return false;
  }
}

// Reads the first atom of an entry and picks the step for the rest of it. A section word sets
// f.section, which stays in force for the names that follow until another one replaces it. Words
// that can stand at file level alone call ToFile when seen in an inner frame, so an unclosed type
// or routine does not swallow the rest of the unit.
bool OutlineScanner::State::EntryStart(Frame& f, const Atom& a) {
  const bool members = f.kind == FrameKind::kMembers;
  // property Items[I: Integer]: T read Get; default; -- the class's default array property.
  if (members && IsWord(a, Word::kDefault) && IsPunct(Next(), ';') && f.first < out->declarations.size() &&
      out->declarations[f.first].kind == DeclKind::kProperty) {
    out->declarations[f.first].isDefault = true;
    return true;
  }
  if (a.kind == AtomKind::kKeyword) {
    const Word w = a.word;
    const bool classPrefix = f.classPrefix;
    // The prefix holds for the next atom alone: "class procedure" passes it to StartRoutine, while
    // "class var" drops it.
    f.classPrefix = false;
    switch (w) {
      case Word::kType:
        f.section = Section::kType;
        return true;
      case Word::kConst:
      case Word::kResourcestring:
        f.section = Section::kConst;
        return true;
      case Word::kVar:
      case Word::kThreadvar:
        // Inside a type, var returns to fields, for example after a nested const or type section.
        f.section = members ? Section::kField : Section::kVar;
        return true;
      case Word::kLabel:
        f.section = Section::kLabel;
        f.step = Step::kLabels;
        return true;
      case Word::kUses:
      case Word::kRequires:
      case Word::kContains:
        if (f.kind != FrameKind::kFile) {
          ToFile();
          return false;
        }
        f.section = Section::kUses;
        f.step = Step::kUsesName;
        return true;
      case Word::kExports:
        f.section = Section::kNone;
        Skip(f);
        return true;
      case Word::kClass:
        f.classPrefix = true;
        f.classCol = a.col;
        return true;
      case Word::kProcedure:
      case Word::kFunction:
      case Word::kConstructor:
      case Word::kDestructor:
      case Word::kOperator:
        StartRoutine(f, a, classPrefix);
        return true;
      case Word::kProperty:
        f.step = Step::kPropName;
        return true;
      case Word::kBegin:
      case Word::kAsm:
        if (f.kind == FrameKind::kFile) {
          // The file's begin opens the main block, which counts as block 1 so that its end brings
          // Statements back to 0.
          f.phase = Phase::kMain;
          f.blocks = 1;
          f.depth = 0;
          return true;
        }
        ToFile();
        return false;
      case Word::kEnd:
        if (members) {
          PopFrame();
          return true;
        }
        if (f.kind == FrameKind::kFile) return true;  // the unit's end
        ToFile();
        return false;
      case Word::kInterface:
        if (f.kind != FrameKind::kFile) {
          ToFile();
          return false;
        }
        // Scope 0 belongs to the whole file until an interface word makes it the interface scope.
        // Once an implementation scope exists, a later interface word leaves it alone.
        if (implScope == kNoIndex) out->scopes[0].kind = ScopeKind::kInterface;
        f.section = Section::kNone;
        return true;
      case Word::kImplementation:
        if (f.kind != FrameKind::kFile) {
          ToFile();
          return false;
        }
        if (implScope == kNoIndex) {
          // Created once, as a child of scope 0; a repeated implementation word goes back to the
          // same scope.
          implScope = static_cast<std::uint32_t>(out->scopes.size());
          out->scopes.push_back(Scope{ScopeKind::kImplementation, 0, kNoIndex});
        }
        f.scope = implScope;
        f.section = Section::kNone;
        return true;
      case Word::kInitialization:
      case Word::kFinalization:
        if (f.kind != FrameKind::kFile) {
          ToFile();
          return false;
        }
        f.phase = Phase::kMain;
        f.blocks = 1;
        f.depth = 0;
        return true;
      case Word::kUnit:
      case Word::kProgram:
      case Word::kLibrary:
      case Word::kPackage:
        // These words are a heading only before the first declaration.
        if (f.kind == FrameKind::kFile && out->declarations.empty()) {
          f.declKind = w == Word::kUnit      ? DeclKind::kUnit
                       : w == Word::kProgram ? DeclKind::kProgram
                       : w == Word::kLibrary ? DeclKind::kLibrary
                                             : DeclKind::kPackage;
          f.step = Step::kHeading;
          return true;
        }
        if (f.kind != FrameKind::kFile && (w == Word::kUnit || w == Word::kProgram)) {
          ToFile();
          return false;
        }
        Skip(f);
        return true;
      case Word::kCase:
        if (members) {
          f.step = Step::kVariantTag;
          return true;
        }
        Skip(f);
        return true;
      case Word::kGeneric:
      case Word::kPacked:
        return true;
      default:
        if (members && IsVisibility(w)) {
          f.section = Section::kField;
          return true;
        }
        Skip(f);  // a hint or modifier after a declaration, or something unknown
        return true;
    }
  }
  f.classPrefix = false;
  if (a.kind == AtomKind::kIdent) {
    const Atom* n = Next();
    switch (f.section) {
      case Section::kType:
        // The next atom decides whether this name is really declared, which keeps stray words
        // after a declaration from becoming types. A missing next atom is let through, so a name
        // at the end of the text still counts.
        if (n && !IsPunct(n, '=') && !IsPunct(n, '<')) break;
        f.first = Declare(a, DeclKind::kType, f.scope);
        f.count = 1;
        f.step = Step::kTypeName;
        return true;
      case Section::kConst:
        if (n && !IsPunct(n, '=') && !IsPunct(n, ':')) break;
        f.first = Declare(a, DeclKind::kConst, f.scope);
        f.count = 1;
        f.step = Step::kConstAfterName;
        return true;
      case Section::kVar:
      case Section::kField:
        if (n && !IsPunct(n, ',') && !IsPunct(n, ':')) break;
        f.first = Declare(a, f.section == Section::kField ? DeclKind::kField : DeclKind::kVar, f.scope);
        f.count = 1;
        f.step = Step::kNameList;
        return true;
      case Section::kLabel:
        f.step = Step::kLabels;
        return false;
      case Section::kUses:
        f.step = Step::kUsesName;
        return false;
      case Section::kNone:
        break;
    }
    // The name does not fit its section, so the entry is skipped. Returning false hands the name
    // to SkipAtom, which records it as used.
    Skip(f);
    return false;
  }
  if (IsPunct(a, '[')) {
    f.step = Step::kAttribute;
    f.depth = 1;
    return true;
  }
  // The ")" ends a variant's field list and brings back the labels of the next variant. It comes
  // here straight after a ";" or handed on by TypeEnd or SkipAtom.
  if (members && IsPunct(a, ')') && f.variant > 0) {
    --f.variant;
    f.step = Step::kVariantLabels;
    f.labelColon = false;
    f.exprParen = 0;
    return true;
  }
  return true;  // a stray ";", literal or operator
}

// Declares the file's own name in scope 0 and remembers its reference and line, so that
// kHeadingPart can add the further parts of a dotted name.
bool OutlineScanner::State::Heading(Frame& f, const Atom& a) {
  if (a.kind == AtomKind::kIdent) {
    f.first = Declare(a, f.declKind, 0);
    f.count = 1;
    out->kind = f.declKind;
    out->name = out->declarations[f.first].name;
    headRef = refs ? refs->size() - 1 : SIZE_MAX;
    headLine = lineNo;
    f.step = Step::kHeadingDot;
    return true;
  }
  Skip(f);
  return false;
}

// A structured type's heading starts: d (the type declared) is of kind.
bool OutlineScanner::State::StructType(Frame& f, Declaration* d, DeclKind kind) {
  if (d) d->kind = kind;
  // StructHead uses this kind to accept "of" after class and nothing else.
  f.declKind = kind;
  f.step = Step::kStructHead;
  f.forState = 0;
  f.owner = TypeOwner::kTypeDecl;
  return true;
}

// Looks at the first atoms after "=" to tell a structured type, an enumeration and any other type
// expression apart. The last of these starts with TypeBegin and returns false, so that TypeAtom
// reads the same atom again.
bool OutlineScanner::State::TypeDef(Frame& f, const Atom& a) {
  Declaration* d = f.first < out->declarations.size() ? &out->declarations[f.first] : nullptr;
  if (a.kind == AtomKind::kKeyword) {
    switch (a.word) {
      case Word::kType:
        f.afterTo = true;  // a strong alias, or type helper
        return true;
      case Word::kPacked:
      case Word::kBitpacked:
        return true;
      case Word::kHelper:  // type helper for ...
        if (!f.afterTo || !IsWord(Next(), Word::kFor)) break;
        return StructType(f, d, DeclKind::kRecord);
      case Word::kObjcclass:
      case Word::kObjccategory:
        return StructType(f, d, DeclKind::kClass);  // Objective-Pascal's classes and categories
      case Word::kObjcprotocol:
        return StructType(f, d, DeclKind::kInterface);
      case Word::kClass:
        return StructType(f, d, DeclKind::kClass);
      case Word::kRecord:
        return StructType(f, d, DeclKind::kRecord);
      case Word::kObject:
        return StructType(f, d, DeclKind::kObject);
      case Word::kInterface:
      case Word::kDispinterface:
        return StructType(f, d, DeclKind::kInterface);
      default:
        break;
    }
  } else if (a.kind == AtomKind::kIdent) {
    // type helper for ..., where the lexer left helper plain.
    if (f.afterTo && EqualsNoCase(Text(a), "HELPER") && IsWord(Next(), Word::kFor)) {
      return StructType(f, d, DeclKind::kRecord);
    }
  } else if (IsPunct(a, '(')) {
    f.step = Step::kEnum;
    f.depth = 1;
    f.inValue = false;
    return true;
  }
  // Breaks includes procedure and function, but after "=" they begin a procedural type and must
  // get through.
  if (Breaks(f, a) && !IsHeadingWord(a.word)) {
    f.step = Step::kStart;
    return false;
  }
  TypeBegin(f, TypeOwner::kTypeDecl);
  return false;
}

// Reads what may stand between class, record and the like and the first member: ancestors,
// modifiers, "for" with the extended type, or "of". Any atom that fits none of these is taken as
// the first member, and PushMembers opens the frame in which it is read again.
bool OutlineScanner::State::StructHead(Frame& f, const Atom& a) {
  if (a.kind == AtomKind::kKeyword) {
    if (a.word == Word::kOf && f.declKind == DeclKind::kClass) {
      // "class of TNode" is a reference to a class and has no members. Going back to kType also
      // lets FinishType store TNode as its typeName, since that writes to entries of this kind
      // alone.
      if (f.first < out->declarations.size()) out->declarations[f.first].kind = DeclKind::kType;
      TypeBegin(f, TypeOwner::kTypeDecl);
      f.simple = false;
      f.typeStarted = true;
      return true;
    }
    if (a.word == Word::kFor) {
      // forState is 1 while a name is expected after for and 2 once one has been read. For "helper
      // for Sys.TNode" it goes 1, 2, 1 at the dot, then 2, and the qualifier ends as Sys.TNode.
      f.forState = 1;
      return true;
    }
    if (a.word == Word::kString && f.forState == 1) {
      f.forState = 2;
      if (f.first < out->declarations.size()) out->declarations[f.first].qualifier = Text(a);
      return true;
    }
    if (a.word == Word::kSealed || a.word == Word::kAbstract || a.word == Word::kHelper ||
        a.word == Word::kExternal) {
      return true;
    }
    PushMembers(f);
    return false;
  }
  // After for, a parenthesis can no longer hold ancestors and already belongs to the members.
  if (IsPunct(a, '(') && f.forState == 0) {
    f.step = Step::kHeritage;
    f.depth = 1;
    f.heritageFirst = true;
    f.lastWasName = false;
    typeText.clear();
    return true;
  }
  if (IsPunct(a, ';')) {
    f.step = Step::kStart;  // forward, or a type with nothing of its own
    return true;
  }
  if (f.forState == 1 && a.kind == AtomKind::kIdent) {
    Use(a);
    if (f.first < out->declarations.size()) {
      std::string& extended = out->declarations[f.first].qualifier;
      if (!extended.empty()) extended += '.';
      extended += Text(a);
    }
    f.forState = 2;
    return true;
  }
  if (f.forState == 2 && IsPunct(a, '.')) {
    f.forState = 1;
    return true;
  }
  if (a.kind == AtomKind::kString) return true;  // external 'name'
  PushMembers(f);
  return false;
}

// Records each name in the ancestor list as used, but keeps the first ancestor alone as typeName.
// For "class(Base.TList<T>, IItem)" the "<" ends that name, so typeName is Base.TList, and
// heritageFirst keeps IItem from changing it.
bool OutlineScanner::State::Heritage(Frame& f, const Atom& a) {
  auto take = [&] {
    if (f.heritageFirst && !typeText.empty() && f.first < out->declarations.size()) {
      out->declarations[f.first].typeName = typeText;
    }
    f.heritageFirst = false;
  };
  if (IsPunct(a, '(') || IsPunct(a, '[')) {
    ++f.depth;
  } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
    if (f.depth == 1) take();
    if (f.depth > 0) --f.depth;
    if (f.depth == 0) f.step = Step::kStructHead;
  } else if (IsPunct(a, ',') || IsPunct(a, '<')) {
    if (f.depth == 1) take();
  } else if (a.kind == AtomKind::kIdent) {
    Use(a);
    if (f.heritageFirst && f.depth == 1) {
      if (typeText.empty()) {
        typeText = Text(a);
      } else if (afterDot && f.lastWasName) {
        typeText += '.';
        typeText += Text(a);
      }
    }
  } else if (Breaks(f, a)) {
    f.step = Step::kStart;
    return false;
  }
  // A dot after a name keeps the flag, so that the next part can be joined to the name.
  f.lastWasName = a.kind == AtomKind::kIdent || (IsPunct(a, '.') && f.lastWasName);
  return true;
}

// Declares the elements of a named enumeration as constants in the scope around the type. In
// "(Red, Green = Base, Blue)" the "=" sets inValue, so Base is a use, and the comma clears it
// again for Blue.
bool OutlineScanner::State::Enum(Frame& f, const Atom& a) {
  if (IsPunct(a, '(') || IsPunct(a, '[')) {
    ++f.depth;
  } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
    if (f.depth > 0) --f.depth;
    if (f.depth == 0) {
      // What follows the ")" goes through TypeEnd like any other type. No name has been read, so
      // FinishType stores none.
      TypeBegin(f, TypeOwner::kTypeDecl);
      f.simple = false;
      f.typeStarted = true;
    }
  } else if (IsPunct(a, ',') && f.depth == 1) {
    f.inValue = false;
  } else if ((IsPunct(a, '=') || IsPunct(a, kAssign)) && f.depth == 1) {
    f.inValue = true;
  } else if (a.kind == AtomKind::kIdent) {
    if (f.depth == 1 && !f.inValue && !afterDot) {
      Declare(a, DeclKind::kConst, f.scope);
    } else {
      Use(a);
    }
  } else if (Breaks(f, a)) {
    f.step = Step::kStart;
    return false;
  }
  return true;
}

// Gives each atom that belongs to the type to both readers. ReadTypeAtom decides whether the type
// goes on; false means the atom comes after it and is left to the caller.
bool OutlineScanner::State::TypeAtom(Frame& f, const Atom& a) {
  const std::size_t depth = frames.size();
  const bool taken = ReadTypeAtom(f, a);
  // (A record's members, opened by this atom, are read in a frame of their own.)
  if (taken && frames.size() == depth) ShapeAtom(a);
  else if (taken) shape = Shape::kOther;
  return taken;
}

bool OutlineScanner::State::ReadTypeAtom(Frame& f, const Atom& a) {
  const bool afterOf = f.afterOf;
  const bool afterTo = f.afterTo;
  const bool wasName = f.lastWasName;
  // These flags describe the atom directly before, so they are read into locals and cleared first.
  f.afterOf = false;
  f.afterTo = false;
  f.lastWasName = false;
  switch (a.kind) {
    case AtomKind::kPunct:
      switch (a.punct) {
        case '(':
        case '[':
          if (a.punct == '(' && f.depth == 0 && (!f.typeStarted || afterOf) && !f.procType) {
            f.enumAt = 1;  // an enumeration with no name of its own
            f.inValue = false;
          }
          ++f.depth;
          f.simple = false;
          f.typeStarted = true;
          return true;
        case ')':
        case ']':
          // A ")" with nothing open belongs to something around the type, such as a variant's
          // field list.
          if (f.depth == 0) return false;
          --f.depth;
          if (f.enumAt > f.depth) f.enumAt = 0;
          return true;
        case ';':
        case '=':
        case kAssign:
          // Inside brackets these separate parameters or give default values, as in "procedure(A:
          // Integer; B: Byte = 0)"; outside they end the type.
          if (f.depth == 0) return false;
          if (f.enumAt == f.depth && a.punct != ';') f.inValue = true;
          return true;
        case ',':
          // A comma outside brackets does not end the type, because angle brackets do not raise
          // depth: the one in TMap<A, B> arrives here at depth 0.
          if (f.enumAt == f.depth) f.inValue = false;
          return true;
        case '.':
          if (!wasName) f.simple = false;
          f.lastWasName = false;
          return true;
        default:
          f.simple = false;
          f.typeStarted = true;
          return true;
      }
    case AtomKind::kKeyword:
      if (f.depth > 0) {
        switch (a.word) {
          case Word::kBegin: case Word::kEnd: case Word::kImplementation: case Word::kInterface:
          case Word::kInitialization: case Word::kFinalization: case Word::kUses: case Word::kType:
          case Word::kUnit: case Word::kProgram:
            // Inside brackets most keywords are part of the type, such as const or var before a
            // parameter. The words listed here show that the bracket was never closed.
            f.depth = 0;
            return false;
          default:
            return true;
        }
      }
      switch (a.word) {
        case Word::kString:
          if (!f.typeStarted) {
            typeText = Text(a);
            f.typeStarted = true;
          } else {
            // A string that is not the first atom, as in "array of string", is no plain type name.
            f.simple = false;
          }
          return true;
        case Word::kOf:
          f.afterOf = true;
          f.simple = false;
          f.typeStarted = true;
          return true;
        case Word::kTo:
          f.afterTo = true;
          f.simple = false;
          return true;
        case Word::kArray: case Word::kSet: case Word::kFile: case Word::kPacked:
        case Word::kSpecialize: case Word::kReference: case Word::kFar: case Word::kNear:
          f.simple = false;
          f.typeStarted = true;
          return true;
        case Word::kType:
        case Word::kClass:
          if (f.typeStarted) return false;
          f.simple = false;
          f.typeStarted = true;
          return true;
        case Word::kConst:
          // "array of const" is the one place where const continues a type; anywhere else outside
          // brackets it opens a new section.
          if (!afterOf) return false;
          return true;
        case Word::kProcedure:
        case Word::kFunction:
          // After a type has started, procedure or function begins the next declaration, except in
          // "reference to function".
          if (f.typeStarted && !afterTo) return false;
          f.procType = true;
          f.simple = false;
          f.typeStarted = true;
          return true;
        case Word::kObject:
          if (afterOf) return true;  // of object
          [[fallthrough]];
        case Word::kRecord:
          PushMembers(f);
          return true;
        default:
          if (pascal::IsCallingConvention(a.word)) {
            // A calling convention written before the ";" is part of a procedural type.
            f.simple = false;
            return true;
          }
          return false;
      }
    case AtomKind::kIdent: {
      if (f.procType && f.depth > 0) {
        const Atom* n = Next();
        if (IsPunct(n, ':') || IsPunct(n, ',')) return true;  // a parameter's name
      }
      if (f.enumAt != 0 && f.enumAt == f.depth && !f.inValue && !afterDot) {
        // enumAt is the bracket depth of an unnamed enumeration, so for "set of (Red, Green)" both
        // names are declared here at depth 1, while names in deeper brackets or after "=" are
        // uses.
        Declare(a, DeclKind::kConst, f.scope);
        return true;
      }
      if (f.depth == 0 && EqualsNoCase(Text(a), "BITPACKED")) return true;
      Use(a);
      if (!f.typeStarted) {
        typeText = Text(a);
        f.typeStarted = true;
      } else if (f.simple && afterDot && f.depth == 0 && f.angle == 0) {
        typeText += '.';
        typeText += Text(a);
      } else {
        // A second name that is not joined by a dot, or one inside brackets, shows that the type
        // is more than a name.
        f.simple = false;
      }
      f.lastWasName = true;
      return true;
    }
    case AtomKind::kString:
    case AtomKind::kLiteral:
      f.simple = false;
      f.typeStarted = true;
      return true;
    case AtomKind::kDirective:
      return true;
  }
  return true;
}

// Stores the finished type, then uses f.owner to decide what may follow it. The atom given is the
// one TypeAtom refused.
bool OutlineScanner::State::TypeEnd(Frame& f, const Atom& a) {
  FinishType(f);
  switch (f.owner) {
    case TypeOwner::kProperty:
      f.step = Step::kPropSpec;
      f.depth = 0;
      return false;
    case TypeOwner::kVar:
    case TypeOwner::kConst:
    case TypeOwner::kTypeDecl:
      if (IsPunct(a, ';')) {
        f.step = Step::kStart;
        return true;
      }
      // Variables and constants may have a value after their type; a type declaration may not.
      if ((IsPunct(a, '=') || IsPunct(a, kAssign)) && f.owner != TypeOwner::kTypeDecl) {
        f.step = Step::kValue;
        f.depth = 0;
        return true;
      }
      if (a.kind == AtomKind::kKeyword && IsDirectiveWord(a.word) && !Breaks(f, a)) {
        Skip(f);  // absolute, deprecated, cvar, external ...
        return false;
      }
      // A ")" here ends a variant's field list after a last field without ";". EntryStart gets it
      // again and lowers variant.
      if (IsPunct(a, ')') || Breaks(f, a)) {
        f.step = Step::kStart;
        return false;
      }
      Skip(f);
      return false;
    default:
      f.step = Step::kStart;
      return false;
  }
}

// Reads the value of a constant or variable up to the ";" at depth 0. In "(X: 1; Y: 2)" the inner
// ";" comes at depth 1 and merely separates fields.
bool OutlineScanner::State::Value(Frame& f, const Atom& a) {
  if (IsPunct(a, '(') || IsPunct(a, '[')) {
    ++f.depth;
  } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
    if (f.depth == 0) {
      f.step = Step::kStart;
      return false;
    }
    --f.depth;
  } else if (IsPunct(a, ';')) {
    if (f.depth == 0) f.step = Step::kStart;
  } else if (a.kind == AtomKind::kIdent) {
    // The field names of a record constant, (X: 1; Y: 2), are left out.
    if (!(f.depth > 0 && IsPunct(Next(), ':'))) Use(a);
  } else if (Breaks(f, a)) {
    f.step = Step::kStart;
    return false;
  } else if (a.kind == AtomKind::kKeyword && IsDirectiveWord(a.word) && f.depth == 0) {
    // A hint such as deprecated after the value is skipped together with its text.
    Skip(f);
    return false;
  }
  return true;
}

bool OutlineScanner::State::SkipAtom(Frame& f, const Atom& a) {
  if (IsPunct(a, ';')) {
    if (f.depth == 0) f.step = Step::kStart;
  } else if (IsPunct(a, '(') || IsPunct(a, '[')) {
    ++f.depth;
  } else if (IsPunct(a, ')') || IsPunct(a, ']')) {
    if (f.depth > 0) {
      --f.depth;
    } else if (f.kind == FrameKind::kMembers && f.variant > 0) {
      // The skipped entry was the last of a variant's field list, and its ")" must reach
      // EntryStart so that variant goes down.
      f.step = Step::kStart;
      return false;
    }
  } else if (a.kind == AtomKind::kIdent) {
    Use(a);
  } else if (Breaks(f, a)) {
    // Ends the skip even inside brackets, so an unclosed one costs no more than this entry.
    f.step = Step::kStart;
    return false;
  }
  return true;
}

// Reads a uses, requires or contains list into out->uses. Each name gets an entry at once, and
// later atoms extend the last entry with dotted parts or a path. The list ends at a ";" or at a
// word that breaks it off, which is then read again as the start of the next entry.
bool OutlineScanner::State::Uses(Frame& f, const Atom& a) {
  auto finish = [&] {
    f.section = Section::kNone;
    f.step = Step::kStart;
  };
  if (IsPunct(a, ';')) {
    finish();
    return true;
  }
  if (Breaks(f, a)) {
    finish();
    return false;
  }
  switch (f.step) {
    case Step::kUsesName:
      if (a.kind == AtomKind::kIdent) {
        UsesEntry& e = out->uses.emplace_back();
        e.name = Text(a);
        e.at = SourcePos{lineNo, a.col};
        e.length = a.len;
        // The scope tells the uses of the interface from those of the implementation.
        e.scope = f.scope;
        f.step = Step::kUsesAfter;
      }
      return true;
    case Step::kUsesAfter:
      if (IsPunct(a, '.')) {
        f.step = Step::kUsesPart;
      } else if (IsWord(a, Word::kIn)) {
        f.step = Step::kUsesIn;
      } else if (IsPunct(a, ',')) {
        f.step = Step::kUsesName;
      }
      return true;
    case Step::kUsesPart:
      f.step = Step::kUsesAfter;
      if (a.kind == AtomKind::kIdent && !out->uses.empty()) {
        UsesEntry& e = out->uses.back();
        e.name += '.';
        e.name += Text(a);
        // The length grows while the parts share a line with the first; a name split over lines
        // keeps the length of what stood on its first line.
        if (e.at.line == lineNo) e.length = a.col + a.len - e.at.column;
        return true;
      }
      return false;
    case Step::kUsesIn:
      f.step = Step::kUsesAfter;
      if (a.kind == AtomKind::kString && !out->uses.empty()) {
        UsesEntry& e = out->uses.back();
        const std::string_view s = Text(a);
        e.inPath.clear();
        // Starts after the opening quote and turns each doubled quote into one. The literal
        // 'it''s.pas' gives the path it's.pas, 8 characters, while inLength keeps the 11 of the
        // source.
        for (std::size_t i = 1; i < s.size(); ++i) {
          if (s[i] == '\'') {
            if (i + 1 < s.size() && s[i + 1] == '\'') {
              e.inPath += '\'';
              ++i;
              continue;
            }
            break;
          }
          e.inPath += s[i];
        }
        e.inAt = SourcePos{lineNo, a.col};
        e.inLength = a.len;
        return true;
      }
      return false;
    default:
      finish();
      return false;
  }
}

}  // namespace vtx
