// The declaration scanner. Each line's tokens are cut into atoms (words,
// keywords, punctuation, literals, directives; blanks and comments gone),
// and the atoms drive a push-down state machine: a stack of frames (the
// file's sections, a structured type's members, a routine from its heading
// to the end of its block), each with the step of the entry it is reading.
// Every atom is looked at a bounded number of times, and lookahead never
// leaves the line, so the cost is linear in the input; references are
// decided on the line they stand on.
#include "pascal/pascal_outline.h"

#include "pascal/outline_state.h"

namespace vtx {

std::string_view DeclKindName(DeclKind kind) {
  switch (kind) {
    case DeclKind::kUnit: return "unit";
    case DeclKind::kProgram: return "program";
    case DeclKind::kLibrary: return "library";
    case DeclKind::kPackage: return "package";
    case DeclKind::kType: return "type";
    case DeclKind::kClass: return "class";
    case DeclKind::kRecord: return "record";
    case DeclKind::kObject: return "object";
    case DeclKind::kInterface: return "interface";
    case DeclKind::kConst: return "const";
    case DeclKind::kVar: return "var";
    case DeclKind::kField: return "field";
    case DeclKind::kProcedure: return "procedure";
    case DeclKind::kFunction: return "function";
    case DeclKind::kConstructor: return "constructor";
    case DeclKind::kDestructor: return "destructor";
    case DeclKind::kOperator: return "operator";
    case DeclKind::kProperty: return "property";
    case DeclKind::kParameter: return "parameter";
    case DeclKind::kLabel: return "label";
  }
  return "type";
}

bool BranchHolds(const std::vector<CondBranch>& branches, std::uint32_t outer, std::uint32_t inner) {
  if (outer == kNoIndex) return true;
  for (std::uint32_t at = inner, steps = 0; at < branches.size() && steps < 256; at = branches[at].parent, ++steps) {
    if (at == outer) return true;
  }
  return false;
}

OutlineScanner::OutlineScanner() : state_(std::make_unique<State>()) { Reset(); }
OutlineScanner::~OutlineScanner() = default;
OutlineScanner::OutlineScanner(OutlineScanner&&) noexcept = default;
OutlineScanner& OutlineScanner::operator=(OutlineScanner&&) noexcept = default;

void OutlineScanner::KeepDirectives(bool keep) { state_->keepDirectives = keep; }

void OutlineScanner::Reset() {
  // Room for as many declarations as the last source had, up to a bound:
  // sources of one tree are alike, and growing the vector one doubling at
  // a time moves every declaration (three strings each) again and again.
  // The count is kept by the state, as Take leaves the outline empty.
  const std::size_t hint = std::min<std::size_t>(std::max(state_->lastDeclarations, outline_.declarations.size()),
                                                 kDeclarationHint);
  outline_ = Outline{};
  outline_.declarations.reserve(std::max<std::size_t>(hint, 16));
  outline_.scopes.push_back(Scope{});
  state_->Reset(&outline_);
}

namespace {

// Gives a list that is more than a quarter empty back its spare room.
template <typename T>
void Fit(std::vector<T>& list) {
  if (list.capacity() - list.size() > list.size() / 4) list.shrink_to_fit();
}

}  // namespace

Outline OutlineScanner::Take() {
  Fit(outline_.scopes);
  Fit(outline_.declarations);
  Fit(outline_.uses);
  Fit(outline_.includes);
  Fit(outline_.withs);
  Fit(outline_.branches);
  Fit(outline_.directives);
  Fit(outline_.modes);
  return std::move(outline_);
}

void OutlineScanner::Line(std::string_view line, std::span<const Token> tokens, std::vector<Reference>* refs) {
  State& s = *state_;
  if (outline_.scopes.empty()) Reset();  // Take without Reset: start afresh rather than fail
  s.out = &outline_;  // the outline may have been moved with the scanner
  s.refs = refs;
  s.line = line;
  s.lineNo = outline_.lines++;
  if (tokens.empty() || s.DataLine(tokens)) return;
  s.Split(tokens);
  for (s.at = 0; s.at < s.atomCount; ++s.at) s.Feed();
  s.refs = nullptr;
  s.lastDeclarations = outline_.declarations.size();
}

}  // namespace vtx
