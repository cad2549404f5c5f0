/*
 * Counts lines into an outline to which Reset, run by the constructor too, adds one default scope.
 */
#include "engine/pascal_outline.h"

namespace vtx {

struct OutlineScanner::State {};

std::string_view DeclKindName(DeclKind) { return "type"; }

OutlineScanner::OutlineScanner() : state_(std::make_unique<State>()) { Reset(); }
// Defaulted here, where State is complete, because destroying what state_ owns needs the full
// type.
OutlineScanner::~OutlineScanner() = default;
OutlineScanner::OutlineScanner(OutlineScanner&&) noexcept = default;
OutlineScanner& OutlineScanner::operator=(OutlineScanner&&) noexcept = default;

void OutlineScanner::Reset() {
  outline_ = Outline{};
  outline_.scopes.push_back(Scope{});
  *state_ = State{};
}

void OutlineScanner::Line(std::string_view, std::span<const Token>, std::vector<Reference>*) {
  ++outline_.lines;
}

}  // namespace vtx
