// The code browser: turns a tree of sources into a site under one output
// folder. Reads every source twice: once to learn what it declares and
// uses, once to write its page with the links the whole tree gives; then
// writes the folder indexes, the declaration lists (with the pages of all
// uses of the much used), each page's outline and card scripts, the search
// index and the shared files, each only where its bytes change, and
// removes what an earlier run wrote for sources that are gone.
//
// BuildSite runs its own worker threads and joins them before it returns;
// the SiteReporter is called on the calling thread only.
#pragma once

#include <atomic>
#include <optional>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode.h"
#include "engine/html5_page.h"
#include "site/site_index.h"

namespace vtx::site {

// One source of the tree.
struct SiteInput {
  std::string source;  // the path it is read from
  std::string page;    // its page, relative to the output folder, "/"-separated
};

class SiteReporter {
 public:
  // A source's page was made (written, or found already as it must be).
  virtual void PageMade(const std::string& source, const std::string& page) = 0;
  // A whole message, for a source or a file of the site that failed.
  virtual void Failed(const std::string& message) = 0;
  // A whole message about the tree that fails nothing: the site is made.
  virtual void Warned(const std::string& message) = 0;
  // done of total steps of the phase named by what ("reading", "writing").
  virtual void Progress(std::size_t done, std::size_t total, std::string_view what) = 0;

 protected:
  ~SiteReporter() = default;
};

// What a site's search box finds: declarations and files, and the text of
// every line (kFull); the declarations and files only (kNames); nothing.
enum class SearchMode { kFull, kNames, kNone };

struct SiteSettings {
  Html5Options html5;        // the look of the pages
  EncodingOptions encoding;  // how the sources are decoded
  std::string outputDir;    // the site's top folder (made if missing)
  std::string name;         // what the top index is called
  unsigned jobs = 1;
  const std::atomic<bool>* interrupt = nullptr;
  SiteTarget target;  // what the tree is read for: conditionals and the choice of units
  SearchMode search = SearchMode::kFull;
  // The mode sources start in; unset, each file's DefaultMode in its tree.
  std::optional<PascalMode> mode;
  // The caller ends the process when the build returns: what the build
  // holds (a large tree's outlines, index, facts and postings) is then left
  // to the system as the process ends, as compilers leave theirs, rather
  // than freed block by block.
  bool endsProcess = false;
};

struct SiteSummary {
  std::size_t sources = 0;    // sources given
  std::size_t pages = 0;      // source pages made
  std::size_t failed = 0;     // sources and site files that failed
  std::size_t written = 0;    // files written because their bytes changed
  std::size_t unchanged = 0;  // files left as they were
  std::size_t removed = 0;    // files of an earlier run removed
  std::size_t usesEntries = 0;     // uses, requires and contains entries
  std::size_t usesLinked = 0;      // ... that link to a unit of the tree
  std::size_t includesLinked = 0;  // include directives that link to their file
  std::size_t identifierLinks = 0; // identifiers linked to a declaration
  std::size_t searchEntries = 0;   // declarations the search box finds
  std::size_t searchFiles = 0;     // files of the search data
  std::uint64_t searchBytes = 0;   // ... and their bytes, the line chunks' too
  bool interrupted = false;
  bool skipped = false;  // nothing had changed since the last complete run
  std::size_t reused = 0;  // pages whose sources had not changed, kept with what they found
};

// Builds the site of sources under settings.outputDir. Never throws for a
// failed file: each failure goes to the reporter and counts in the summary.
SiteSummary BuildSite(const std::vector<SiteInput>& sources, const SiteSettings& settings, SiteReporter& reporter);

}  // namespace vtx::site
