// The part of the site index that reads a tree for one target: each root's
// conditionals followed through the files it includes, as its compiler
// would read them, and the choice among several files of one name by the
// unit paths and the target's folders.
#include <algorithm>

#include "site/site_tables.h"

namespace vtx::site {

using namespace internal;

namespace {

// Calls visit(folder, parent) for each folder on path, the top one first
// (its parent empty), while visit returns true.
template <class Visit>
void EachFolder(std::string_view path, Visit visit) {
  std::string_view parent;
  for (std::size_t at = 0, slash; (slash = path.find('/', at)) != std::string_view::npos; at = slash + 1) {
    const std::string_view part = path.substr(at, slash - at);
    if (!visit(part, parent)) return;
    parent = part;
  }
}

bool Inside(std::span<const SourceSpan> spans, SourcePos at) {
  auto after = std::upper_bound(spans.begin(), spans.end(), at,
                                [](SourcePos p, const SourceSpan& s) { return p < s.from; });
  return after != spans.begin() && at < std::prev(after)->to;
}

}  // namespace

void SiteIndex::Tables::ReadConditions(std::uint32_t root, Worker& worker) {
  if (worker.read.size() != sources.size()) worker.read.assign(sources.size(), 0);
  if (++worker.reading == 0) {
    std::fill(worker.read.begin(), worker.read.end(), 0);
    worker.reading = 1;
  }
  Symbols symbols = startSymbols;
  ConditionalReading reading(symbols, !target.target->delphi);
  ReadConditionsOf(root, root, 0, reading, worker);
  // A file of the context that the reading never came to is included only
  // where the target leaves the directive out: none of it is compiled.
  for (std::uint32_t at = contextStart[root]; at < contextStart[root + 1]; ++at) {
    const std::uint32_t file = contextFiles[at];
    if (worker.read[file] == worker.reading) continue;
    const Outline& o = outline(file);
    // An empty file has nothing to leave out, and an empty span would say
    // it left out something.
    if (o.lines > 0) {
      inactive[file].assign(1, SourceSpan{SourcePos{0, 0}, SourcePos{o.lines, 0}});
    } else {
      inactive[file].clear();
    }
    std::fill_n(declOff.begin() + declBase[file], o.declarations.size(), std::uint8_t{1});
    for (std::size_t e = 0; e < o.uses.size(); ++e) usesTargets[files[file].usesBase + e] = kNoIndex;
    std::fill_n(includeOff.begin() + files[file].includeBase, o.includes.size(), std::uint8_t{1});
  }
}

void SiteIndex::Tables::ReadConditionsOf(std::uint32_t root, std::uint32_t file, int nesting,
                                         ConditionalReading& reading, Worker& worker) {
  worker.read[file] = worker.reading;
  const Outline& o = outline(file);
  // Only the context the file is placed in decides what it leaves out; a
  // reading of it from elsewhere still defines what it defines.
  const bool own = files[file].root == root;
  std::vector<Truth> states(own ? o.branches.size() : 0, Truth::kTrue);
  for (const CondDirective& directive : o.directives) {
    if (directive.kind == DirectiveKind::kInclude) {
      const std::uint32_t slot = files[file].includeBase + directive.index;
      if (directive.index >= o.includes.size()) continue;
      if (reading.State() == Truth::kFalse) {
        if (own) includeOff[slot] = 1;
        continue;
      }
      const std::uint32_t included = includeTargets[slot];
      if (included == kNoIndex || worker.read[included] == worker.reading || nesting >= kMaxIncludeNesting) continue;
      ReadConditionsOf(root, included, nesting + 1, reading, worker);
      continue;
    }
    const Truth state = reading.Step(directive);
    if (own && directive.kind <= DirectiveKind::kElse && directive.index < states.size()) {
      states[directive.index] = state;
    }
  }
  if (!own) return;

  std::vector<SourceSpan>& spans = inactive[file];
  spans.clear();
  for (std::size_t b = 0; b < o.branches.size(); ++b) {
    if (states[b] == Truth::kFalse) spans.push_back({o.branches[b].from, o.branches[b].to});
  }
  std::sort(spans.begin(), spans.end(), [](const SourceSpan& a, const SourceSpan& b) { return a.from < b.from; });
  std::size_t kept = 0;
  for (const SourceSpan& span : spans) {
    if (!(span.from < span.to)) continue;
    if (kept > 0 && !(spans[kept - 1].to < span.from)) {
      spans[kept - 1].to = std::max(spans[kept - 1].to, span.to);
    } else {
      spans[kept++] = span;
    }
  }
  spans.resize(kept);
  if (spans.empty()) return;
  const auto count = static_cast<std::uint32_t>(o.declarations.size());
  for (std::uint32_t d = 0; d < count; ++d) {
    const std::uint32_t branch = o.declarations[d].branch;
    if (branch < states.size() && states[branch] == Truth::kFalse) declOff[declBase[file] + d] = 1;
  }
  for (std::size_t e = 0; e < o.uses.size(); ++e) {
    if (Inside(spans, o.uses[e].at)) usesTargets[files[file].usesBase + e] = kNoIndex;
  }
}

std::uint32_t SiteIndex::Tables::Preferred(std::span<const NameEntry> candidates, std::span<const NameEntry> more,
                                           std::uint32_t folder, std::uint32_t except) const {
  if (candidates.size() + more.size() < 2 || (target.unitPaths.empty() && !target.target)) {
    return Nearest(candidates, more, folder, except);
  }
  // The first unit path that holds a candidate decides among them.
  for (const std::string& unitPath : target.unitPaths) {
    std::vector<NameEntry> under;
    for (std::span<const NameEntry> list : {candidates, more}) {
      for (const NameEntry& entry : list) {
        const std::string& path = sources[entry.file].path;
        if (entry.file != except && path.size() > unitPath.size() && path.starts_with(unitPath) &&
            path[unitPath.size()] == '/') {
          under.push_back(entry);
        }
      }
    }
    if (!under.empty()) return Nearest(under, {}, folder, except);
  }
  if (!target.target) return Nearest(candidates, more, folder, except);
  // Else those whose folders all suit the target, the best suited first.
  std::vector<NameEntry> best;
  int bestScore = -1;
  for (std::span<const NameEntry> list : {candidates, more}) {
    for (const NameEntry& entry : list) {
      if (entry.file == except) continue;
      int score = 0;
      EachFolder(sources[entry.file].path, [&](std::string_view part, std::string_view parent) {
        switch (FitOfFolder(*target.target, part, parent)) {
          case FolderFit::kNeutral: break;
          case FolderFit::kSystem: score += 4; break;
          case FolderFit::kWidgetSet: score += 3; break;
          case FolderFit::kFamily: score += 2; break;
          case FolderFit::kProcessor: score += 2; break;
          case FolderFit::kOther: score = -1000; break;
        }
        return true;
      });
      if (score < 0) continue;
      if (score > bestScore) {
        best.clear();
        bestScore = score;
      }
      if (score == bestScore) best.push_back(entry);
    }
  }
  return best.empty() ? Nearest(candidates, more, folder, except) : Nearest(best, {}, folder, except);
}

std::vector<std::uint32_t> SiteIndex::UsesCandidates(std::uint32_t file, std::size_t entry) const {
  const Tables& t = *tables_;
  if (t.target.target || !t.target.unitPaths.empty() || file >= t.files.size()) return {};
  const std::vector<UsesEntry>& uses = t.outline(file).uses;
  if (entry >= uses.size()) return {};
  const std::uint32_t chosen = t.usesTargets[t.files[file].usesBase + entry];
  if (chosen == kNoIndex || !uses[entry].inPath.empty()) return {};
  const std::span<const NameEntry> named = Named(t.unitFiles, FoldHash(uses[entry].name));
  if (named.size() < 2) return {};
  std::vector<std::uint32_t> candidates;
  std::size_t platforms = 0;
  for (const NameEntry& unit : named) {
    if (unit.file == file) continue;
    candidates.push_back(unit.file);
    bool platform = false;
    EachFolder(sources_[unit.file].path, [&](std::string_view part, std::string_view parent) {
      platform = IsPlatformFolder(part, parent);
      return !platform;
    });
    platforms += platform;
  }
  if (platforms < 2) return {};
  std::sort(candidates.begin(), candidates.end(),
            [&](std::uint32_t a, std::uint32_t b) { return sources_[a].path < sources_[b].path; });
  return candidates;
}

bool SiteIndex::Declares(DeclRef declaration) const {
  return !tables_->Off(tables_->declBase[declaration.file] + declaration.decl);
}

std::span<const SourceSpan> SiteIndex::InactiveSpans(std::uint32_t file) const {
  if (file >= tables_->inactive.size()) return {};
  return tables_->inactive[file];
}

}  // namespace vtx::site
