#include "site/site_index.h"

namespace vtx::site {

struct SiteIndex::Tables {};

SiteIndex::SiteIndex(const std::vector<SiteSource>& sources)
    : sources_(sources), tables_(std::make_unique<Tables>()) {}
SiteIndex::~SiteIndex() = default;

std::uint32_t SiteIndex::UsesTarget(std::uint32_t, std::size_t) const { return kNoIndex; }
std::uint32_t SiteIndex::IncludeTarget(std::uint32_t, std::size_t) const { return kNoIndex; }
std::uint32_t SiteIndex::Includer(std::uint32_t) const { return kNoIndex; }
DeclRef SiteIndex::Partner(DeclRef) const { return {}; }
std::uint32_t SiteIndex::FindUnit(std::string_view, std::uint32_t) const { return kNoIndex; }

ReferenceResolver::ReferenceResolver(const SiteIndex& index, std::uint32_t file)
    : index_(index), file_(file) {}

DeclRef ReferenceResolver::Resolve(const Reference& ref, std::string_view) {
  if (ref.role == RefRole::kDeclaration) return {file_, ref.decl};
  return {};
}

}  // namespace vtx::site
