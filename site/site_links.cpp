#include "site/site_links.h"

#include <algorithm>
#include <charconv>

#include "engine/paths.h"
#include "site/site_html.h"

namespace vtx::site {

SiteLinks::SiteLinks(const SiteIndex& index, const std::vector<SiteEntry>& entries, std::uint32_t file,
                     Worker& worker, std::vector<UseRecord>& uses, UseLines& useLines,
                     std::vector<CandidateSet>& candidates, CardNotes& cards, TextNotes& text)
    : index_(index),
      entries_(entries),
      file_(file),
      outline_(index.sources()[file].outline),
      worker_(worker),
      uses_(uses),
      useLines_(useLines),
      candidates_(candidates),
      cards_(cards),
      text_(text),
      resolver_(index, file),
      inactive_(index.InactiveSpans(file)) {
  worker_.scanner.Reset();
  std::vector<std::uint32_t> listed;
  for (std::uint32_t d = 0; d < outline_.declarations.size(); ++d) {
    if (IsListed(outline_, d) && index.Declares({file, d})) listed.push_back(d);
  }
  cards_.Want(outline_, std::move(listed));
}

void SiteLinks::LineText(std::int64_t index, std::string_view line) {
  text_.Line(static_cast<std::uint32_t>(index), line);
}

void SiteLinks::LinksOf(std::int64_t index, std::string_view line, const std::vector<Token>& tokens,
                        std::vector<CodeLink>& links) {
  // Lines too long to lex whole were read without tokens the first time too.
  for (; scanned_ < index; ++scanned_) worker_.scanner.Line({}, {}, nullptr);
  const auto lineNo = static_cast<std::uint32_t>(index);
  refs_.clear();
  lineUses_ = uses_.size();
  line_ = line;
  cards_.Line(lineNo, line, tokens);
  worker_.scanner.Line(line, tokens, &refs_);
  ++scanned_;
  hrefText_.clear();
  pending_.clear();
  offRanges_.clear();
  while (nextInactive_ < inactive_.size() && inactive_[nextInactive_].to.line < lineNo) ++nextInactive_;
  for (std::size_t k = nextInactive_; k < inactive_.size() && inactive_[k].from.line <= lineNo; ++k) {
    const SourceSpan& span = inactive_[k];
    if (span.to.line < lineNo) continue;
    const std::size_t from = span.from.line == lineNo ? std::min<std::size_t>(span.from.column, line.size()) : 0;
    const std::size_t to = span.to.line == lineNo ? std::min<std::size_t>(span.to.column, line.size()) : line.size();
    if (from < to) offRanges_.emplace_back(from, to);
  }
  auto off = [&](std::size_t column) {
    for (const auto& [from, to] : offRanges_) {
      if (column >= from && column < to) return true;
    }
    return false;
  };

  for (; nextUses_ < outline_.uses.size() && outline_.uses[nextUses_].at.line < lineNo; ++nextUses_) {
  }
  for (std::size_t k = nextUses_; k < outline_.uses.size(); ++k) {
    const UsesEntry& entry = outline_.uses[k];
    if (entry.at.line != lineNo && entry.inAt.line != lineNo) {
      if (entry.at.line > lineNo) break;
      continue;
    }
    const std::uint32_t target = index_.UsesTarget(file_, k);
    if (target == kNoIndex) continue;
    // Several platforms' copies of the unit, and no target to choose: the list of them.
    if (entry.at.line == lineNo) {
      std::vector<DeclRef> candidates;
      for (const std::uint32_t unit : index_.UsesCandidates(file_, k)) {
        if (const std::optional<std::uint32_t> head = Heading(unit)) candidates.push_back({unit, *head});
      }
      if (candidates.size() >= 2) {
        Add(entry.at.column, entry.length, ListHref(), 0, CandidateAnchor(CandidateSetOf(entry.name, candidates)),
            CodeLink::Kind::kFile);
        continue;
      }
    }
    // To the line that names the unit, where the file has one; the entry
    // is a use of the unit.
    const std::string& page = PageHref(target);
    const std::optional<std::uint32_t> head = Heading(target);
    const std::uint32_t line =
        head ? index_.sources()[target].outline.declarations[*head].at.line + 1 : 0;
    if (head && entry.at.line == lineNo) RecordUse({target, *head}, lineNo + 1);
    if (entry.at.line == lineNo) Add(entry.at.column, entry.length, page, line, {}, CodeLink::Kind::kFile);
    if (!entry.inPath.empty() && entry.inAt.line == lineNo) {
      Add(entry.inAt.column, entry.inLength, page, line, {}, CodeLink::Kind::kFile);
    }
  }
  for (; nextInclude_ < outline_.includes.size() && outline_.includes[nextInclude_].at.line < lineNo;
       ++nextInclude_) {
  }
  for (std::size_t k = nextInclude_;
       k < outline_.includes.size() && outline_.includes[k].at.line == lineNo; ++k) {
    const std::uint32_t target = index_.IncludeTarget(file_, k);
    if (target == kNoIndex || (!offRanges_.empty() && off(outline_.includes[k].at.column))) continue;
    Add(outline_.includes[k].at.column, outline_.includes[k].length, PageHref(target), 0, {},
        CodeLink::Kind::kFile);
  }

  for (const Reference& ref : refs_) {
    if (ref.at.column >= line.size() || (!offRanges_.empty() && off(ref.at.column))) continue;
    const std::string_view text = line.substr(ref.at.column, ref.length);
    const DeclRef target = resolver_.Resolve(ref, text, line);
    if (!target.valid()) {
      if (resolver_.Candidates().size() < 2 || ref.role == RefRole::kDeclaration) continue;
      // In the tree's order, whatever order the lookup met them in.
      std::vector<DeclRef> candidates = resolver_.Candidates();
      std::sort(candidates.begin(), candidates.end());
      Add(ref.at.column, ref.length, ListHref(), 0, CandidateAnchor(CandidateSetOf(text, candidates)),
          CodeLink::Kind::kReference);
      continue;
    }
    if (ref.role == RefRole::kDeclaration) {
      const DeclRef full = index_.FullDeclaration(target);
      const DeclRef partner = full.valid() ? full : index_.Partner(target);
      if (partner.valid()) {
        AddDeclaration(ref, partner, CodeLink::Kind::kDeclaration);
      } else if (IsListed(outline_, target.decl)) {
        Add(ref.at.column, ref.length, ListHref(), 0, ListAnchor(target.decl), CodeLink::Kind::kDeclaration);
      }
      continue;
    }
    // A name leads only to a declaration of that name, but for Self (to
    // its class) and Result (to its function), which are no uses of them.
    if (!EqualsIgnoringAsciiCase(index_.sources()[target.file].outline.declarations[target.decl].name, text)) {
      if (ref.role == RefRole::kUse && EqualsIgnoringAsciiCase(text, "self")) {
        AddDeclaration(ref, target, CodeLink::Kind::kReference);
        ++worker_.identifierLinks;
      } else if (ref.role == RefRole::kUse && EqualsIgnoringAsciiCase(text, "result")) {
        // To the line of the function's heading that names the result's type.
        AddDeclaration(ref, target, CodeLink::Kind::kReference,
                       index_.sources()[target.file].outline.declarations[target.decl].resultLines);
        ++worker_.identifierLinks;
      }
      continue;
    }
    AddDeclaration(ref, target, CodeLink::Kind::kReference);
    RecordUse(target, lineNo + 1);
    ++worker_.identifierLinks;
  }

  // In order, and none over another: the first of two that overlap stays.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Pending& a, const Pending& b) { return a.begin < b.begin; });
  std::size_t end = 0;
  for (const Pending& p : pending_) {
    if (p.length == 0 || p.begin < end || p.begin >= line.size()) continue;
    links.push_back({p.begin, p.length, std::string_view(hrefText_).substr(p.href, p.hrefLength), p.kind});
    end = p.begin + p.length;
  }
}

std::size_t SiteLinks::CandidateSetOf(std::string_view name, const std::vector<DeclRef>& candidates) {
  std::size_t k = 0;
  while (k < candidates_.size() && candidates_[k].candidates != candidates) ++k;
  if (k == candidates_.size()) candidates_.push_back({std::string(name), candidates});
  return k;
}

void SiteLinks::Recolour(std::vector<Token>& tokens) {
  if (offRanges_.empty()) return;
  recoloured_.clear();
  auto push = [&](TokenKind kind, std::size_t begin, std::size_t end) {
    if (begin >= end) return;
    if (!recoloured_.empty() && recoloured_.back().kind == kind &&
        recoloured_.back().begin + recoloured_.back().length == begin) {
      recoloured_.back().length += end - begin;
    } else {
      recoloured_.push_back({kind, begin, end - begin});
    }
  };
  std::size_t range = 0;
  for (const Token& token : tokens) {
    std::size_t at = token.begin;
    const std::size_t end = token.begin + token.length;
    while (at < end) {
      while (range < offRanges_.size() && offRanges_[range].second <= at) ++range;
      if (range == offRanges_.size() || offRanges_[range].first >= end) {
        push(token.kind, at, end);
        break;
      }
      const auto [from, to] = offRanges_[range];
      if (at < from) {
        push(token.kind, at, from);
        at = from;
      }
      const std::size_t stop = std::min(end, to);
      push(TokenKind::kInactive, at, stop);
      at = stop;
    }
  }
  tokens.swap(recoloured_);
}

void SiteLinks::Add(std::size_t begin, std::size_t length, std::string_view page, std::uint32_t line,
                    std::string_view anchor, CodeLink::Kind kind) {
  const std::size_t at = hrefText_.size();
  hrefText_ += page;
  if (line > 0) {
    hrefText_ += "#L";
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, line);
    (void)ec;  // a 32-bit number always fits
    hrefText_.append(digits, end);
  } else if (!anchor.empty()) {
    hrefText_ += '#';
    hrefText_ += anchor;
  }
  pending_.push_back({begin, length, at, hrefText_.size() - at, kind});
}

const std::string& SiteLinks::PageHref(std::uint32_t file) {
  auto [it, inserted] = pageHrefs_.try_emplace(file);
  if (inserted) {
    it->second = file == file_ ? std::string() : site::RelativeLink(entries_[file_].page, entries_[file].page);
  }
  return it->second;
}

std::vector<std::uint32_t> SiteLinks::LinkedFiles() const {
  std::vector<std::uint32_t> files;
  for (const auto& [file, href] : pageHrefs_) {
    if (file != file_) files.push_back(file);
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<std::uint32_t> SiteLinks::Heading(std::uint32_t file) const {
  const Outline& outline = index_.sources()[file].outline;
  if (outline.name.empty()) return std::nullopt;
  for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
    if (outline.declarations[d].kind == outline.kind && outline.declarations[d].scope == 0) return d;
  }
  return std::nullopt;
}

void SiteLinks::AddDeclaration(const Reference& ref, DeclRef target, CodeLink::Kind kind, std::uint32_t below) {
  const Declaration& decl = index_.sources()[target.file].outline.declarations[target.decl];
  Add(ref.at.column, ref.length, PageHref(target.file), decl.at.line + 1 + below, {}, kind);
}

const std::string& SiteLinks::ListHref() {
  if (listHref_.empty()) listHref_ = site::RelativeLink(entries_[file_].page, entries_[file_].listPage);
  return listHref_;
}

void SiteLinks::RecordUse(DeclRef target, std::uint32_t line) {
  for (std::size_t i = uses_.size(); i > lineUses_; --i) {
    if (uses_[i - 1].target == target) return;
  }
  uses_.push_back({target, file_, line});
  if (!useLines_.EndsWith(line)) useLines_.Add(line, line_);
}

}  // namespace vtx::site
