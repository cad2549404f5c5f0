#include "site/site_index.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/paths.h"
#include "site/site_tables.h"

namespace vtx::site {

namespace {

bool IsNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The kinds of value the predeclared types hold, for telling overloads
// apart by their arguments; kUnknown for every other type name.
enum class TypeCategory : std::uint8_t { kUnknown, kString, kChar, kInteger, kFloat, kBoolean };

TypeCategory CategoryOf(std::string_view type) {
  struct Entry {
    std::string_view name;
    TypeCategory category;
  };
  static constexpr Entry kTypes[] = {
      {"string", TypeCategory::kString},      {"ansistring", TypeCategory::kString},
      {"widestring", TypeCategory::kString},  {"unicodestring", TypeCategory::kString},
      {"shortstring", TypeCategory::kString}, {"rawbytestring", TypeCategory::kString},
      {"utf8string", TypeCategory::kString},  {"pchar", TypeCategory::kString},
      {"pansichar", TypeCategory::kString},   {"pwidechar", TypeCategory::kString},
      {"char", TypeCategory::kChar},          {"ansichar", TypeCategory::kChar},
      {"widechar", TypeCategory::kChar},      {"integer", TypeCategory::kInteger},
      {"longint", TypeCategory::kInteger},    {"cardinal", TypeCategory::kInteger},
      {"longword", TypeCategory::kInteger},   {"shortint", TypeCategory::kInteger},
      {"smallint", TypeCategory::kInteger},   {"word", TypeCategory::kInteger},
      {"byte", TypeCategory::kInteger},       {"int64", TypeCategory::kInteger},
      {"qword", TypeCategory::kInteger},      {"uint64", TypeCategory::kInteger},
      {"dword", TypeCategory::kInteger},      {"nativeint", TypeCategory::kInteger},
      {"nativeuint", TypeCategory::kInteger}, {"ptrint", TypeCategory::kInteger},
      {"ptruint", TypeCategory::kInteger},    {"sizeint", TypeCategory::kInteger},
      {"sizeuint", TypeCategory::kInteger},   {"int8", TypeCategory::kInteger},
      {"int16", TypeCategory::kInteger},      {"int32", TypeCategory::kInteger},
      {"uint8", TypeCategory::kInteger},      {"uint16", TypeCategory::kInteger},
      {"uint32", TypeCategory::kInteger},     {"real", TypeCategory::kFloat},
      {"single", TypeCategory::kFloat},       {"double", TypeCategory::kFloat},
      {"extended", TypeCategory::kFloat},     {"currency", TypeCategory::kFloat},
      {"comp", TypeCategory::kFloat},         {"boolean", TypeCategory::kBoolean},
      {"bytebool", TypeCategory::kBoolean},   {"wordbool", TypeCategory::kBoolean},
      {"longbool", TypeCategory::kBoolean},
  };
  for (const Entry& entry : kTypes) {
    if (EqualsIgnoringAsciiCase(type, entry.name)) return entry.category;
  }
  return TypeCategory::kUnknown;
}

// One name for the predeclared types that are one type under two names
// (Integer is Longint in the objfpc and delphi modes, string AnsiString
// with {$H+}, as Lazarus code is written); the name itself otherwise.
std::string_view Canonical(std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> kSame[] = {
      {"integer", "longint"},   {"int32", "longint"},     {"longword", "cardinal"}, {"dword", "cardinal"},
      {"uint32", "cardinal"},   {"uint64", "qword"},      {"int16", "smallint"},    {"uint16", "word"},
      {"int8", "shortint"},     {"uint8", "byte"},        {"string", "ansistring"}, {"ansichar", "char"},
      {"real", "double"},
  };
  for (const auto& [name, same] : kSame) {
    if (EqualsIgnoringAsciiCase(type, name)) return same;
  }
  return type;
}

// How an argument of kind (with the type and form of a named argument's
// declaration) fits a parameter of type name and form: -1 it cannot, 2 it
// is of that very type, 1 of its kind, 0 it may fit.
int Fits(ArgKind kind, TypeForm argForm, std::string_view argType, std::string_view paramType,
         TypeForm paramForm) {
  if (paramType.empty() && paramForm == TypeForm::kName) return 0;  // an untyped parameter
  const TypeCategory param = paramForm == TypeForm::kName ? CategoryOf(paramType) : TypeCategory::kUnknown;
  const bool array = paramForm == TypeForm::kArray;
  switch (kind) {
    case ArgKind::kString:
      if (array || param == TypeCategory::kInteger || param == TypeCategory::kFloat ||
          param == TypeCategory::kBoolean) {
        return -1;
      }
      if (param != TypeCategory::kString) return 0;
      return EqualsIgnoringAsciiCase(Canonical(paramType), "ansistring") ? 2 : 1;
    case ArgKind::kInteger:
      if (array || param == TypeCategory::kString || param == TypeCategory::kChar ||
          param == TypeCategory::kBoolean) {
        return -1;
      }
      if (param != TypeCategory::kInteger) return 0;
      return EqualsIgnoringAsciiCase(Canonical(paramType), "longint") ? 2 : 1;
    case ArgKind::kFloat:
      if (array || param == TypeCategory::kString || param == TypeCategory::kChar ||
          param == TypeCategory::kInteger || param == TypeCategory::kBoolean) {
        return -1;
      }
      return param == TypeCategory::kFloat ? 1 : 0;
    case ArgKind::kBracket:
      if (param != TypeCategory::kUnknown) return -1;
      return array ? 1 : 0;
    case ArgKind::kNil:
      return param == TypeCategory::kUnknown ? 0 : param == TypeCategory::kString ? 0 : -1;
    case ArgKind::kName: {
      if (argType.empty()) return 0;
      if (array != (argForm == TypeForm::kArray)) return argForm == TypeForm::kArray ? -1 : 0;
      if (EqualsIgnoringAsciiCase(Canonical(argType), Canonical(paramType)) && argForm == paramForm) return 2;
      const TypeCategory arg = argForm == TypeForm::kName ? CategoryOf(argType) : TypeCategory::kUnknown;
      if (arg == TypeCategory::kUnknown || param == TypeCategory::kUnknown) return 0;
      if (arg == param) return 1;
      // An integer widens to a real, a character to a string; nothing else
      // among the predeclared kinds converts by itself.
      if ((arg == TypeCategory::kInteger && param == TypeCategory::kFloat) ||
          (arg == TypeCategory::kChar && param == TypeCategory::kString)) {
        return 0;
      }
      return -1;
    }
    case ArgKind::kOther:
      return 0;
  }
  return 0;
}

// Whether name is a member of TObject (or, for an interface, of IInterface),
// which a class or interface without a named ancestor has too.
bool IsRootMember(std::string_view name, bool interface) {
  static constexpr std::string_view kObject[] = {
      "Create", "Destroy", "Free", "ClassName", "ClassNameIs", "ClassType", "ClassInfo", "ClassParent",
      "InstanceSize", "InheritsFrom", "MethodAddress", "MethodName", "FieldAddress", "AfterConstruction",
      "BeforeDestruction", "Dispatch", "DispatchStr", "DefaultHandler", "DefaultHandlerStr", "NewInstance",
      "FreeInstance", "SafeCallException", "InitInstance", "CleanupInstance", "GetInterface",
      "GetInterfaceEntry", "GetInterfaceTable", "GetInterfaceByStr", "GetInterfaceWeak", "UnitName",
      "QualifiedClassName", "Equals", "GetHashCode", "ToString", "Disposed"};
  static constexpr std::string_view kInterface[] = {"QueryInterface", "_AddRef", "_Release"};
  if (interface) {
    for (std::string_view member : kInterface) {
      if (EqualsIgnoringAsciiCase(name, member)) return true;
    }
    return false;
  }
  for (std::string_view member : kObject) {
    if (EqualsIgnoringAsciiCase(name, member)) return true;
  }
  return false;
}

}  // namespace

ReferenceResolver::ReferenceResolver(const SiteIndex& index, std::uint32_t file) : index_(index), file_(file) {
  if (file_ >= index_.sources_.size()) return;
  for (const UsesEntry& entry : index_.sources_[file_].outline.uses) {
    if (entry.scope == 0) continue;
    bool known = false;
    for (std::size_t i = 0; i < std::min(usesScopeCount_, usesScopes_.size()); ++i) {
      known = known || usesScopes_[i] == entry.scope;
    }
    if (known) continue;
    if (usesScopeCount_ < usesScopes_.size()) usesScopes_[usesScopeCount_] = entry.scope;
    if (usesScopeCount_ <= usesScopes_.size()) ++usesScopeCount_;
  }
}

bool ReferenceResolver::HoldsUses(std::uint32_t scope) const {
  if (usesScopeCount_ > usesScopes_.size()) return true;
  bool holds = false;
  for (std::size_t i = 0; i < usesScopeCount_; ++i) holds = holds || usesScopes_[i] == scope;
  return holds;
}

DeclRef ReferenceResolver::Resolve(const Reference& ref, std::string_view text, std::string_view line) {
  const std::vector<SiteSource>& sources = index_.sources_;
  if (file_ >= sources.size()) return last_ = {};
  candidates_.clear();
  switch (ref.role) {
    case RefRole::kDeclaration:
      last_ = ref.decl < sources[file_].outline.declarations.size() ? DeclRef{file_, ref.decl} : DeclRef{};
      break;
    case RefRole::kUse:
      // Inside a with body a bare name may be a field of the record the
      // statement opens, which declarations alone cannot tell: no link.
      // inherited X names the ancestors' X, whatever a with statement opens.
      if (ref.inherited) {
        last_ = Inherited(ref.scope, FoldHash(text));
      } else if (ref.inWith) {
        last_ = InWith(ref, text);
      } else {
        last_ = Use(file_, ref.scope, text, FoldHash(text), 0);
      }
      last_ = index_.tables_->Full(Overload(ref, Chosen(last_), text, line));
      break;
    case RefRole::kMember: {
      if (ref.postfix) {
        last_ = index_.tables_->Full(Postfix(ref, FoldHash(text)));
        break;
      }
      if (!last_.valid()) break;
      const std::uint64_t hash = FoldHash(text);
      MemberMemo& memo =
          memberMemo_[((hash + last_.file * 0x9e3779b1ull + last_.decl) * 0x9e3779b97f4a7c15ull) >> (64 - kMemoBits)];
      if (memo.hash == hash && memo.left == last_ && !bounded_) {
        last_ = memo.value;
        break;
      }
      const DeclRef left = last_;
      last_ = index_.tables_->Full(Overload(ref, Chosen(Member(left, hash, 0)), text, line));
      if (!bounded_ && candidates_.empty()) memo = MemberMemo{hash, left, last_};
      break;
    }
  }
  if (ref.withOf != kNoIndex) {
    // with P^ do, with TFoo(X) do, with A[I] do: the expression's type; with A.B do: B's.
    withItems_.push_back({ref.withOf, ref.withOpCount > 0 ? ExpressionType(last_, ref.withOps, ref.withOpCount)
                                                          : WithType(last_)});
  }
  recent_[recentCount_++ % recent_.size()] = {ref.at, last_};
  return last_;
}

DeclRef ReferenceResolver::Cached(DeclRef key, std::uint32_t what, int depth) {
  CacheSlot& slot = cache_[(key.file * 0x9e3779b1u + key.decl * 31u + what) % kCacheSlots];
  if (slot.what == what && slot.key == key) return slot.value;
  const SiteIndex::Tables& t = *index_.tables_;
  const Declaration& d = t.decl(key);
  DeclRef value;
  switch (what) {
    case kMethodType:
      value = TypeThrough(Dotted(key.file, d.scope, d.qualifier, depth + 1), depth + 1);
      break;
    case kAncestor:
      if (d.kind != DeclKind::kRecord && !d.typeName.empty()) {
        value = TypeThrough(Dotted(key.file, d.scope, d.typeName, depth + 1), depth + 1);
        if (value == key) value = {};
      }
      break;
    case kDefaultArray: {
      // The members follow the type's own declaration; the first default
      // array property among them, else the ancestor's.
      const std::vector<Declaration>& decls = t.outline(key.file).declarations;
      for (std::uint32_t m = key.decl + 1; m < decls.size() && d.members != kNoIndex; ++m) {
        if (decls[m].scope == d.members && decls[m].kind == DeclKind::kProperty && decls[m].isDefault) {
          value = {key.file, m};
          break;
        }
        if (decls[m].scope < d.members) break;  // past the type's members
      }
      if (!value.valid()) {
        const DeclRef ancestor = Cached(key, kAncestor, depth + 1);
        if (ancestor.valid() && depth < kMaxDepth) value = Cached(ancestor, kDefaultArray, depth + 1);
      }
      break;
    }
    case kHelped:
      value = TypeThrough(Dotted(key.file, d.scope, d.qualifier, depth + 1), depth + 1);
      break;
    case kValueType:
      // A pointer's members are its target's: Delphi dereferences P.X
      // itself (and code that compiles says P.X only where it does).
      if (!d.typeName.empty() && d.form != TypeForm::kArray) {
        const DeclRef named = Dotted(key.file, d.scope, d.typeName, depth + 1);
        value = TypeThrough(named, depth + 1);
        if (!value.valid() && d.form == TypeForm::kName && named.valid() &&
            t.info(named).kind() == DeclKind::kType && t.decl(named).form == TypeForm::kPointer) {
          value = TypeThrough(NamedType(named, depth + 1), depth + 1);
        }
      }
      break;
    default:
      break;
  }
  slot = CacheSlot{key, value, what};
  return value;
}

// A name looked up from file_ by a reference itself goes through the memo:
// the answer is kept for the scope it started from and for those of its
// trail.
DeclRef ReferenceResolver::Use(std::uint32_t file, std::uint32_t scope, std::string_view name, std::uint64_t hash,
                               int depth) {
  if (depth != 0 || file != file_ || bounded_ || name.size() >= kNoIndex) {
    return Lookup(file, scope, name, hash, depth, nullptr);
  }
  const auto length = static_cast<std::uint32_t>(name.size());
  UseMemo& memo = UseSlot(scope, hash);
  if (memo.hash == hash && memo.scope == scope && memo.length == length) return memo.value;
  Trail trail;
  const DeclRef found = Lookup(file, scope, name, hash, depth, &trail);
  if (!bounded_ && trail.keep) {
    for (std::size_t i = 0; i < trail.count; ++i) {
      UseSlot(trail.scopes[i], hash) = {hash, trail.scopes[i], length, found};
    }
    memo = {hash, scope, length, found};
  }
  return found;
}

// The walk itself. With a trail (a reference's own lookup in file_), each
// scope of file_ walked through while the uses entries seen stay those of
// the start is first looked up in the memo, then noted in the trail.
DeclRef ReferenceResolver::Lookup(std::uint32_t file, std::uint32_t scope, std::string_view name,
                                  std::uint64_t hash, int depth, Trail* trail) {
  if (depth > kMaxDepth) {
    bounded_ = true;
    return {};
  }
  if (name.empty()) return {};
  const SiteIndex::Tables& t = *index_.tables_;
  const bool isSelf = EqualsIgnoringAsciiCase(name, "self");
  const bool isResult = EqualsIgnoringAsciiCase(name, "result");
  if (!isSelf && !isResult && !t.MayExist(hash)) return {};
  struct Hop {
    std::uint32_t file;
    std::uint32_t scope;
  };
  std::array<Hop, kMaxHops> hops;
  std::size_t hopCount = 0;

  for (;;) {
    const Outline& o = t.outline(file);
    if (scope >= o.scopes.size()) scope = 0;
    if (o.scopes.empty()) break;
    hops[hopCount++] = {file, scope};
    std::uint32_t at = scope;
    bool sameView = trail != nullptr && hopCount == 1;
    for (std::uint32_t steps = 0; at < o.scopes.size() && steps < kMaxScopeSteps; ++steps) {
      // An answer kept for a scope further out must not come from a walk
      // that went past the step bound where a walk from here would not.
      if (steps == kMaxScopeSteps - kTrailScopes && trail != nullptr) trail->keep = false;
      if (sameView) {
        const UseMemo& memo = UseSlot(at, hash);
        // (Use has looked for the scope it started from.)
        if (steps > 0 && memo.hash == hash && memo.scope == at && memo.length == name.size() && !bounded_) {
          return memo.value;
        }
        if (trail->count < kTrailScopes) {
          trail->scopes[trail->count++] = at;
        } else {
          sameView = false;
        }
      }
      DeclRef found = t.Find(file, at, hash);
      if (found.valid()) return found;
      const Scope& s = o.scopes[at];
      if (s.owner < o.declarations.size()) {
        const SiteIndex::Tables::DeclInfo& owner = t.info({file, s.owner});
        if (s.kind == ScopeKind::kRoutine) {
          // The function whose block this is, at the heading of that block
          // (where Lazarus's find-declaration goes too), when the target
          // compiles that heading.
          if (isResult && (owner.kind() == DeclKind::kFunction || owner.kind() == DeclKind::kOperator) &&
              !t.Off(t.declBase[file] + s.owner)) {
            return DeclRef{file, s.owner};
          }
          if (owner.qualified) {
            DeclRef type = Cached({file, s.owner}, kMethodType, depth);
            if (type.valid()) {
              if (isSelf) return type;
              found = InMembers(type, hash, depth + 1);
              if (found.valid()) return found;
            }
          }
        } else if (s.kind == ScopeKind::kMembers) {
          DeclRef ancestor = Cached({file, s.owner}, kAncestor, depth);
          if (ancestor.valid()) {
            found = InMembers(ancestor, hash, depth + 1);
            if (found.valid()) return found;
          }
        }
      }
      // Past a scope with uses clauses of its own the scopes outside see fewer units.
      sameView = sameView && !HoldsUses(at);
      at = s.parent;
    }
    // An include file with one includer reads on where its directive stands.
    std::uint32_t includer = t.files[file].includer;
    if (includer == kNoIndex || hopCount == kMaxHops) break;
    bool seen = false;
    for (std::size_t h = 0; h < hopCount; ++h) seen = seen || hops[h].file == includer;
    if (seen) break;
    scope = t.files[file].includerScope;
    file = includer;
  }

  const SiteIndex::Tables::FileInfo& context = t.files[t.files[hops[0].file].root];
  // Unit names: the file's own, then those of its uses clauses, then the
  // units used without one.
  for (std::size_t h = 0; h < hopCount; ++h) {
    const Outline& o = t.outline(hops[h].file);
    if (!o.name.empty() && EqualsIgnoringAsciiCase(name, o.name)) return t.Heading(hops[h].file);
    for (std::size_t e = 0; e < o.uses.size(); ++e) {
      if (EqualsIgnoringAsciiCase(name, o.uses[e].name) && t.Sees(hops[h].file, hops[h].scope, o.uses[e].scope)) {
        return t.Heading(t.usesTargets[t.files[hops[h].file].usesBase + e]);
      }
    }
  }
  for (std::uint32_t unit : {context.objpas, context.system}) {
    if (unit != kNoIndex && EqualsIgnoringAsciiCase(name, t.outline(unit).name)) return t.Heading(unit);
  }
  // The interfaces of the units used, the last listed first.
  for (std::size_t h = 0; h < hopCount; ++h) {
    const Outline& o = t.outline(hops[h].file);
    for (std::size_t e = o.uses.size(); e-- > 0;) {
      std::uint32_t target = t.usesTargets[t.files[hops[h].file].usesBase + e];
      if (target == kNoIndex || !t.files[target].exports) continue;
      if (!t.Sees(hops[h].file, hops[h].scope, o.uses[e].scope)) continue;
      DeclRef found = t.Find(target, 0, hash);
      if (found.valid() && IsExported(t.info(found).kind())) return found;
    }
  }
  // Then objpas and system, which every unit uses before its uses clause.
  for (std::uint32_t unit : {context.objpas, context.system}) {
    if (unit == kNoIndex || !t.files[unit].exports) continue;
    DeclRef found = t.Find(unit, 0, hash);
    if (found.valid() && IsExported(t.info(found).kind())) return found;
  }
  return {};
}

// How well a call's arguments fit routine's parameters: -1 they cannot
// (too few or too many, or one that cannot be passed), else the sum of how
// well each fits (Fits).
int ReferenceResolver::ArgumentFit(const Reference& ref, const ArgumentTypes& types, DeclRef routine) {
  const SiteIndex::Tables& t = *index_.tables_;
  const std::vector<Declaration>& decls = t.outline(routine.file).declarations;
  const std::uint32_t members = decls[routine.decl].members;
  std::uint32_t required = 0, total = 0;
  std::array<std::uint32_t, kKnownArgs> params{};
  for (std::uint32_t d = routine.decl + 1;
       d < decls.size() && decls[d].kind == DeclKind::kParameter && decls[d].scope == members; ++d) {
    if (total < kKnownArgs) params[total] = d;
    ++total;
    if (!decls[d].optional) required = total;
  }
  if (ref.args < required || ref.args > total) return -1;
  int sure = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>({ref.args, total, kKnownArgs}); ++i) {
    const Declaration& param = decls[params[i]];
    const int fit = Fits(ref.argKinds[i], types[i].second, types[i].first, param.typeName, param.form);
    if (fit < 0) return -1;
    sure += fit;
  }
  return sure;
}

// The declared types of a call's arguments that are names (a variable,
// field, parameter ...), as far as the line and the scopes tell; empty for
// every other argument.
ReferenceResolver::ArgumentTypes ReferenceResolver::TypesOfArguments(const Reference& ref, std::string_view line) {
  const SiteIndex::Tables& t = *index_.tables_;
  ArgumentTypes types{};
  for (std::size_t i = 0; i < std::min<std::size_t>(ref.args, kKnownArgs); ++i) {
    types[i] = {std::string_view{}, TypeForm::kName};
    if (ref.argKinds[i] != ArgKind::kName || ref.inWith || ref.argAt[i] >= line.size()) continue;
    std::size_t end = ref.argAt[i];
    while (end < line.size() && IsNameByte(line[end])) ++end;
    const std::string_view name = line.substr(ref.argAt[i], end - ref.argAt[i]);
    const DeclRef arg = name.empty() ? DeclRef{} : Use(file_, ref.scope, name, FoldHash(name), 0);
    if (arg.valid() && HasValueType(t.info(arg).kind()) && t.info(arg).kind() != DeclKind::kFunction) {
      types[i] = {t.decl(arg).typeName, t.decl(arg).form};
    }
  }
  return types;
}

// Among the overloads of the routine a name found, the one a call's
// arguments choose: found itself when it has no others; the only one whose
// parameters the arguments fit, or the one they fit best; invalid when the
// arguments do not tell them apart (a reader is better off with no link
// than with a guessed one). A routine with the overload directive has its
// overloads in the units used too.
DeclRef ReferenceResolver::Overload(const Reference& ref, DeclRef found, std::string_view name,
                                    std::string_view line) {
  if (!found.valid()) return found;
  const SiteIndex::Tables& t = *index_.tables_;
  if (!IsRoutineKind(t.info(found).kind())) return found;
  std::array<DeclRef, 32> candidates;
  std::size_t count = 0;
  // A routine and the overloads of its scope after it, each once.
  auto addChain = [&](DeclRef first) {
    for (std::uint32_t g = t.declBase[first.file] + first.decl, hops = 0; g != kNoIndex && hops < 64;
         g = t.nextOverload[g], ++hops) {
      const DeclRef c = t.RefOf(g);
      if (std::find(candidates.begin(), candidates.begin() + count, c) != candidates.begin() + count) continue;
      if (count < candidates.size()) candidates[count++] = c;
    }
  };
  addChain(found);
  const bool overload = t.decl(found).overload;
  if (overload && ref.role == RefRole::kUse) {
    // The overloads of the units used, as a compiler gathers them: those
    // of the file's uses clauses, or an include file's root's.
    const std::uint32_t root = t.files[file_].root;
    const Outline& o = t.outline(root);
    const std::uint64_t hash = FoldHash(name);
    const SiteIndex::Tables::FileInfo& context = t.files[root];
    auto gather = [&](std::uint32_t unit) {
      if (unit == kNoIndex || !t.files[unit].exports) return;
      const DeclRef other = t.Find(unit, 0, hash);
      if (other.valid() && IsRoutineKind(t.info(other).kind()) && t.decl(other).overload) addChain(other);
    };
    for (std::size_t e = o.uses.size(); e-- > 0;) {
      if (root != file_ || t.Sees(file_, ref.scope, o.uses[e].scope)) gather(t.usesTargets[t.files[root].usesBase + e]);
    }
    gather(context.objpas);
    gather(context.system);
  }
  if (count == 1) return found;
  if (ref.args == kUnknownArgs) {
    // Arguments the line does not close (or no call): any of them.
    candidates_.assign(candidates.begin(), candidates.begin() + std::min(count, kMaxCandidates));
    return {};
  }
  const ArgumentTypes types = TypesOfArguments(ref, line);
  std::array<int, 32> fits;
  DeclRef best;
  int bestFit = -1;
  bool tie = false;
  for (std::size_t i = 0; i < count; ++i) {
    const int fit = fits[i] = ArgumentFit(ref, types, candidates[i]);
    if (fit > bestFit) {
      best = candidates[i];
      bestFit = fit;
      tie = false;
    } else if (fit == bestFit && fit >= 0) {
      tie = true;
    }
  }
  if (bestFit >= 0 && tie) {
    for (std::size_t i = 0; i < count && candidates_.size() < kMaxCandidates; ++i) {
      if (fits[i] == bestFit) candidates_.push_back(candidates[i]);
    }
  }
  return bestFit < 0 || tie ? DeclRef{} : best;
}

// found, unless the tree declares it again under other conditionals, which
// only a target's symbols could choose between: then no link rather than
// the first of them.
DeclRef ReferenceResolver::Chosen(DeclRef found) {
  const SiteIndex::Tables& t = *index_.tables_;
  if (!found.valid() || !t.alternative[t.declBase[found.file] + found.decl]) return found;
  // It and the alternatives after it, chained as the table met them.
  for (std::uint32_t g = t.declBase[found.file] + found.decl; g != kNoIndex && candidates_.size() < kMaxCandidates;
       g = t.nextOverload[g]) {
    candidates_.push_back(t.RefOf(g));
  }
  if (candidates_.size() < 2) candidates_.clear();
  return {};
}

// The structured type a type name stands for: itself, or what the aliases
// and specialisations it names lead to (TFoo = TBar; TInts =
// specialize TList<Integer>, whose members are the generic's).
DeclRef ReferenceResolver::TypeThrough(DeclRef type, int depth) {
  const SiteIndex::Tables& t = *index_.tables_;
  for (int hops = 0; type.valid() && hops < kMaxAncestors && depth <= kMaxDepth; ++hops) {
    const DeclKind kind = t.info(type).kind();
    if (IsStructured(kind)) return t.Structured(type);
    const Declaration& d = t.decl(type);
    if (kind != DeclKind::kType || d.typeName.empty() || d.form != TypeForm::kName) return {};
    type = Dotted(type.file, d.scope, d.typeName, ++depth);
  }
  if (type.valid() && depth > kMaxDepth) bounded_ = true;
  return {};
}

// The declaration a type name of declaration d names, as written (an alias
// not followed).
DeclRef ReferenceResolver::NamedType(DeclRef d, int depth) {
  const Declaration& decl = index_.tables_->decl(d);
  if (decl.typeName.empty()) return {};
  return Dotted(d.file, decl.scope, decl.typeName, depth + 1);
}

// The member after a postfix expression: the reference at leftAt, with
// its calls, indexes and dereferences applied, as far as declarations
// give their types; invalid where they do not.
DeclRef ReferenceResolver::Postfix(const Reference& ref, std::uint64_t hash) {
  DeclRef left;
  for (std::size_t i = 0; i < std::min(recentCount_, recent_.size()); ++i) {
    const auto& [at, target] = recent_[(recentCount_ - 1 - i) % recent_.size()];
    if (at == ref.leftAt) {
      left = target;
      break;
    }
  }
  const DeclRef structured = ExpressionType(left, ref.ops, ref.opCount);
  return structured.valid() ? InMembers(structured, hash, 1) : DeclRef{};
}

// The structured type of the expression that starts at the declaration
// left and goes on with count postfix operations (ops, two bits each);
// invalid where declarations do not give it.
DeclRef ReferenceResolver::ExpressionType(DeclRef left, std::uint16_t ops, std::uint8_t count) {
  const SiteIndex::Tables& t = *index_.tables_;
  if (!left.valid()) return {};
  // What the expression is so far: a type named (before its typecast), or a
  // value of type `type` in form `form`.
  const DeclKind kind = t.info(left).kind();
  bool typeNamed = false, function = false, property = false;
  DeclRef type;
  TypeForm form = TypeForm::kName;
  if (IsStructured(kind) || kind == DeclKind::kType) {
    typeNamed = true;
    type = left;
  } else if (HasValueType(kind)) {
    type = NamedType(left, 1);
    form = t.decl(left).form;
    function = kind == DeclKind::kFunction;
    property = kind == DeclKind::kProperty;
  } else {
    return {};
  }
  // The element or target type of a kType declaration of form want.
  auto through = [&](DeclRef named, TypeForm want) -> DeclRef {
    for (int hops = 0; named.valid() && hops < kMaxAncestors; ++hops) {
      const Declaration& d = t.decl(named);
      if (t.info(named).kind() != DeclKind::kType || d.typeName.empty()) return {};
      if (d.form == want) return NamedType(named, 1);
      if (d.form != TypeForm::kName) return {};
      named = NamedType(named, 1);  // an alias of one
    }
    return {};
  };
  for (std::uint8_t i = 0; i < count; ++i) {
    const auto op = static_cast<PostfixOp>((ops >> (2 * i)) & 3);
    switch (op) {
      case PostfixOp::kCall:
        if (typeNamed) {
          typeNamed = false;  // T(x): a value of type T
        } else if (!function || i != 0) {
          return {};  // a procedural variable's call: its result is not known
        }
        break;
      case PostfixOp::kIndex:
        if (typeNamed) return {};
        if (property && i == 0) break;  // an array property: its type is the element's
        if (form == TypeForm::kArray) {
          form = TypeForm::kName;
        } else if (form == TypeForm::kName) {
          // An array type, or a class whose default array property gives the element.
          const DeclRef element = through(type, TypeForm::kArray);
          const DeclRef structured = element.valid() ? DeclRef{} : TypeThrough(type, 1);
          const DeclRef property = structured.valid() ? Cached(structured, kDefaultArray, 1) : DeclRef{};
          if (property.valid()) {
            type = NamedType(property, 1);
            form = t.decl(property).form;
          } else {
            type = element;
          }
        } else {
          return {};
        }
        break;
      case PostfixOp::kDeref:
        if (typeNamed) return {};
        if (form == TypeForm::kPointer) {
          form = TypeForm::kName;
        } else if (form == TypeForm::kName) {
          type = through(type, TypeForm::kPointer);
        } else {
          return {};
        }
        break;
      default:
        return {};
    }
    function = property = false;
    if (!type.valid()) return {};
  }
  if (form == TypeForm::kArray) return {};
  return TypeThrough(type, 1);
}

// The type whose members the expression of a with statement opens: the
// class or record named itself, or the type of the variable, field,
// property or function named.
DeclRef ReferenceResolver::WithType(DeclRef named) {
  if (!named.valid()) return {};
  const SiteIndex::Tables& t = *index_.tables_;
  const DeclKind kind = t.info(named).kind();
  if (IsStructured(kind) || kind == DeclKind::kType) return TypeThrough(named, 0);
  return HasValueType(kind) ? Cached(named, kValueType, 0) : DeclRef{};
}

// Whether a name not found among type's members (and its ancestors') is
// surely none of them: every ancestor is in the tree, and for a class or
// interface without one named, the name is not a member of the root class
// or interface every such type descends from.
bool ReferenceResolver::MembersKnown(DeclRef type, std::string_view name) {
  const SiteIndex::Tables& t = *index_.tables_;
  DeclRef at = t.Structured(type);
  for (int level = 0; at.valid() && level <= kMaxAncestors; ++level) {
    const SiteIndex::Tables::DeclInfo& d = t.info(at);
    if (d.members() == kNoIndex) return false;  // a forward class never completed
    const DeclRef ancestor = Cached(at, kAncestor, 0);
    if (ancestor.valid()) {
      at = ancestor;
      continue;
    }
    const Declaration& decl = t.decl(at);
    if (d.kind() == DeclKind::kRecord || d.kind() == DeclKind::kObject) return decl.typeName.empty();
    if (!decl.typeName.empty()) return false;  // an ancestor outside the tree
    return !IsRootMember(name, d.kind() == DeclKind::kInterface);
  }
  return false;
}

// A bare name in the body of with statements: a member of the type of the
// innermost statement's last expression first, then of the expressions
// before it and of the statements around it, then the ordinary scopes.
// When a statement names an expression whose type cannot be known, or a
// type whose members the tree does not hold whole, the name stays plain.
DeclRef ReferenceResolver::InWith(const Reference& ref, std::string_view text) {
  const std::vector<WithStatement>& withs = index_.sources_[file_].outline.withs;
  const std::uint64_t hash = FoldHash(text);
  if (ref.withId == kNoIndex) return {};  // in a with body, but which one is not known
  std::uint32_t steps = 0;
  for (std::uint32_t w = ref.withId; w != kNoIndex; w = withs[w].parent) {
    if (w >= withs.size() || ++steps > kMaxScopeSteps) return {};
    const WithStatement& statement = withs[w];
    if (statement.items == 0 || statement.known != statement.items) return {};
    std::size_t seen = 0;
    for (std::size_t i = withItems_.size(); i-- > 0;) {
      if (withItems_[i].first != w) continue;
      const DeclRef type = withItems_[i].second;
      if (!type.valid()) return {};
      const DeclRef found = InMembers(type, hash, 1);
      if (found.valid()) return found;
      if (!MembersKnown(type, text)) return {};
      if (++seen == statement.items) break;
    }
    // Fewer: a name in the statement's own head, after the expressions read so far.
    if (seen != statement.items && w != ref.withId) return {};
  }
  return Use(file_, ref.scope, text, hash, 0);
}

// A name after inherited in a method body (or a routine nested in one):
// a member of the method's class's ancestors, never of the class itself.
DeclRef ReferenceResolver::Inherited(std::uint32_t scope, std::uint64_t hash) {
  const SiteIndex::Tables& t = *index_.tables_;
  const Outline& o = t.outline(file_);
  for (std::uint32_t steps = 0; scope < o.scopes.size() && steps < kMaxScopeSteps; ++steps) {
    const Scope& s = o.scopes[scope];
    if (s.kind == ScopeKind::kRoutine && s.owner < o.declarations.size() && t.info({file_, s.owner}).qualified) {
      const DeclRef type = Cached({file_, s.owner}, kMethodType, 0);
      if (!type.valid()) return {};
      const DeclRef ancestor = Cached(type, kAncestor, 0);
      return ancestor.valid() ? InMembers(ancestor, hash, 1) : DeclRef{};
    }
    scope = s.parent;
  }
  return {};
}

DeclRef ReferenceResolver::InMembers(DeclRef type, std::uint64_t hash, int depth) {
  const SiteIndex::Tables& t = *index_.tables_;
  DeclRef at = t.Structured(type);
  for (int level = 0; at.valid() && level <= kMaxAncestors && depth <= kMaxDepth; ++level) {
    const SiteIndex::Tables::DeclInfo& d = t.info(at);
    if (d.members() != kNoIndex) {
      DeclRef found = t.Find(at.file, d.members(), hash);
      if (found.valid()) return found;
    }
    // The helpers that extend it: a class helper for TFoo adds its members to TFoo's.
    if (!t.helpers.empty()) {
      for (const NameEntry& helper : Named(t.helpers, d.hash)) {
        const DeclRef h = t.RefOf(helper.file);
        if (Cached(h, kHelped, depth) != at) continue;
        const DeclRef found = t.Find(h.file, t.info(h).members(), hash);
        if (found.valid()) return found;
      }
    }
    at = Cached(at, kAncestor, depth);
  }
  if (at.valid() && depth > kMaxDepth) bounded_ = true;
  return {};
}

DeclRef ReferenceResolver::Member(DeclRef left, std::uint64_t hash, int depth) {
  const SiteIndex::Tables& t = *index_.tables_;
  if (!left.valid()) return {};
  if (depth > kMaxDepth) {
    bounded_ = true;
    return {};
  }
  if (!t.MayExist(hash)) return {};
  const SiteIndex::Tables::DeclInfo& d = t.info(left);
  if (IsHeading(d.kind())) {
    if (!t.files[left.file].exports) return {};
    DeclRef found = t.Find(left.file, 0, hash);
    return found.valid() && IsExported(t.info(found).kind()) ? found : DeclRef{};
  }
  if (IsStructured(d.kind())) return InMembers(left, hash, depth + 1);
  if (d.kind() == DeclKind::kType) {
    const DeclRef type = TypeThrough(left, depth + 1);
    return type.valid() ? InMembers(type, hash, depth + 1) : DeclRef{};
  }
  if (HasValueType(d.kind())) {
    DeclRef type = Cached(left, kValueType, depth);
    if (type.valid()) return InMembers(type, hash, depth + 1);
  }
  return {};
}

DeclRef ReferenceResolver::Dotted(std::uint32_t file, std::uint32_t scope, std::string_view dotted, int depth) {
  std::size_t pos = 0;
  std::string_view part = NextPart(dotted, pos);
  DeclRef at = Use(file, scope, part, FoldHash(part), depth + 1);
  while (at.valid() && pos < dotted.size()) {
    part = NextPart(dotted, pos);
    at = Member(at, FoldHash(part), depth + 1);
  }
  return at;
}


}  // namespace vtx::site
