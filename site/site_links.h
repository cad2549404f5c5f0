// The links of a page in the site: each line's uses entries, include
// directives and identifiers, with the page each leads to, and the uses of
// declarations the page holds, for the where-used lists. A SiteLinks serves
// one page on one thread; it reads the line again with the worker's
// scanner, in step with the page's lexer.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/html5_page.h"
#include "pascal/pascal_outline.h"
#include "site/site_index.h"
#include "site/site_stage.h"
#include "site/site_cards.h"
#include "site/site_text_index.h"
#include "site/site_use_lines.h"

namespace vtx::site {

struct UseRecord {
  DeclRef target;
  std::uint32_t file = 0;
  std::uint32_t line = 0;
};

// The declarations a name of a page may be, which only a target or the
// arguments' types could choose between: the page's list shows them all.
struct CandidateSet {
  std::string name;  // as its first use on the page spells it
  std::vector<DeclRef> candidates;
};

// The anchor of candidate set number k on a page's list.
inline std::string CandidateAnchor(std::size_t k) { return "c" + std::to_string(k); }

// A place shown in a declaration's list.
struct UsePlaceRef {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
};


// The links of a page's lines: the scanner reads each line again, in step
// with the page's lexer, and the index says where each name leads.
class SiteLinks final : public LineDecorator {
 public:
  // The page's uses of declarations go to uses, in line order, each place
  // (declaration and line) once, and the code of their lines to useLines;
  // the names it cannot decide link to its list's entries of candidates,
  // each set once; the cards of its listed declarations go to cards, and
  // every line's words and text to text.
  SiteLinks(const SiteIndex& index, const std::vector<SiteEntry>& entries, std::uint32_t file,
            Worker& worker, std::vector<UseRecord>& uses, UseLines& useLines, std::vector<CandidateSet>& candidates,
            CardNotes& cards, TextNotes& text);

  void LinksOf(std::int64_t index, std::string_view line, const std::vector<Token>& tokens,
               std::vector<CodeLink>& links) override;
  // The text the target leaves out becomes one dimmed token.
  void Recolour(std::vector<Token>& tokens) override;
  // Every line's words and text go to the page's text notes.
  void LineText(std::int64_t index, std::string_view line) override;

  // The other files the page links to, in rising order.
  std::vector<std::uint32_t> LinkedFiles() const;

 private:
  struct Pending {
    std::size_t begin;
    std::size_t length;
    std::size_t href;        // where its address starts in hrefText_
    std::size_t hrefLength;
    CodeLink::Kind kind;
  };

  // A link to page (a link to this page when empty) and fragment (a line
  // number, or an anchor when line is 0).
  void Add(std::size_t begin, std::size_t length, std::string_view page, std::uint32_t line,
           std::string_view anchor, CodeLink::Kind kind);

  // The link from this page to the page of file, made once per file.
  const std::string& PageHref(std::uint32_t file);

  // The declaration of file's unit, program, library or package name.
  std::optional<std::uint32_t> Heading(std::uint32_t file) const;

  // A link over ref to the line of target, or to the line below lines below it.
  void AddDeclaration(const Reference& ref, DeclRef target, CodeLink::Kind kind, std::uint32_t below = 0);

  const std::string& ListHref();

  // The number of the page's candidate set of these declarations, made
  // the first time.
  std::size_t CandidateSetOf(std::string_view name, const std::vector<DeclRef>& candidates);

  // A name used twice on a line is one place.
  void RecordUse(DeclRef target, std::uint32_t line);

  const SiteIndex& index_;
  const std::vector<SiteEntry>& entries_;
  const std::uint32_t file_;
  const Outline& outline_;
  Worker& worker_;
  std::vector<UseRecord>& uses_;
  UseLines& useLines_;
  std::string_view line_;  // the line being linked
  std::vector<CandidateSet>& candidates_;
  CardNotes& cards_;
  TextNotes& text_;
  std::size_t lineUses_ = 0;  // where this line's uses start in uses_
  ReferenceResolver resolver_;
  std::int64_t scanned_ = 0;
  std::size_t nextUses_ = 0;
  std::size_t nextInclude_ = 0;
  std::vector<Reference> refs_;
  std::string hrefText_;  // the addresses of a line's links, one after another
  std::vector<Pending> pending_;
  std::unordered_map<std::uint32_t, std::string> pageHrefs_;
  // The text the target leaves out: the spans, the first that may reach
  // this line, and this line's part of them as byte ranges.
  std::span<const SourceSpan> inactive_;
  std::size_t nextInactive_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> offRanges_;
  std::vector<Token> recoloured_;
  std::string listHref_;
};

}  // namespace vtx::site
