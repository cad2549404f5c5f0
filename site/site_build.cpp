#include "site/site_build.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "engine/html5_page.h"
#include "engine/os/files.h"
#include "engine/paths.h"
#include "engine/source_input.h"
#include "engine/text_file.h"
#include "site/site_files.h"
#include "site/site_html.h"
#include "site/site_index.h"
#include "site/site_links.h"
#include "site/site_pack.h"
#include "site/site_parallel.h"
#include "site/site_search_build.h"
#include "site/site_read.h"
#include "site/site_stage.h"
#include "site/site_stamp.h"
#include "site/site_store.h"
#include "site/site_uses.h"

namespace vtx::site {
namespace {

class StringSink final : public PartSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void WritePart(std::string_view part) override { text_.append(part); }

 private:
  std::string& text_;
};

struct SiteWriter {
  const std::string& top;
  std::mutex& mutex;
  std::set<std::string>& made;
  SiteSummary& summary;

  std::optional<std::string> Write(const std::string& relative, std::string_view bytes) {
    site::WriteResult result = site::WriteResult::kUnchanged;
    const std::string path = JoinDirectory(top, relative);
    const std::error_code ec = site::WriteIfChanged(path, bytes, result);
    std::lock_guard lock(mutex);
    made.insert(relative);  // kept even when it failed: an earlier file stays listed
    if (ec) return FailureText("write", path, ec.value());
    ++(result == site::WriteResult::kWritten ? summary.written : summary.unchanged);
    return std::nullopt;
  }
};


bool IsReservedPath(std::string_view path) {
  const std::string_view name = NameOf(path);
  return name == "index" || path.starts_with(std::string(site::kAssetFolder) + "/") ||
         path == site::kManifestFile;
}

// File systems take names of at most 255 bytes (ext4, and Windows' 255
// UTF-16 units hold no more bytes of ASCII); the longest name a source
// gives the site is its list's, the temporary one of WriteIfChanged stays
// within it.
constexpr std::size_t kMaxNameBytes = 255;

bool NameTooLong(std::string_view page) { return NameOf(page).size() > kMaxNameBytes; }

// A page's outline: the declarations of its list, each at the depth of
// the types it is a member of, method bodies under their qualified names.
std::vector<site::OutlineItem> OutlineOf(const Outline& outline, const SiteIndex& index, std::uint32_t file) {
  std::vector<site::OutlineItem> items;
  for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
    const Declaration& decl = outline.declarations[d];
    if (!IsListed(outline, d) || decl.kind == DeclKind::kLabel || !index.Declares({file, d})) continue;
    std::uint32_t depth = 0;
    ForEachOwnerType(outline, decl, [&](const Declaration&) { ++depth; });
    // A member stands under its type; only a body names its own.
    items.push_back({depth, DeclKindName(decl.kind), IsMethodBody(decl) ? ListedName(outline, d) : decl.name,
                     decl.at.line + 1});
  }
  return items;
}

// What a file without a heading (an include file) declares, for its
// folder's index: the types whose method bodies it holds, then its own
// top-level names, the first three and how many more.
std::string MainDeclarations(const Outline& outline) {
  std::vector<std::string_view> names;
  std::set<std::string> seen;
  auto take = [&](std::string_view name) {
    std::string folded(name);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && seen.insert(std::move(folded)).second) names.push_back(name);
  };
  for (const Declaration& decl : outline.declarations) {
    if (IsMethodBody(decl)) take(decl.qualifier);
  }
  for (const Declaration& decl : outline.declarations) {
    if (decl.scope != 0 || decl.kind == DeclKind::kParameter || decl.kind == DeclKind::kLabel) continue;
    if (IsMethodBody(decl)) continue;
    take(decl.name);
  }
  constexpr std::size_t kShown = 3;
  std::string out;
  for (std::size_t k = 0; k < names.size() && k < kShown; ++k) {
    if (k > 0) out += ", ";
    out += names[k];
  }
  if (names.size() > kShown) out += " and " + std::to_string(names.size() - kShown) + " more";
  return out;
}

// Removes what killed runs left half written in the folders of files (the
// site's files under top), the top one, the shared files' and the store's.
void RemoveLeftoversOfSite(const std::string& top, const std::set<std::string>& files, std::size_t threads) {
  std::set<std::string> folders = {top, JoinDirectory(top, std::string(site::kAssetFolder))};
  for (const std::string& file : files) {
    const std::string_view folder = FolderOf(file);
    if (!folder.empty()) folders.insert(JoinDirectory(top, std::string(folder)));
  }
  for (std::string& folder : site::StoreFolders(top)) folders.insert(std::move(folder));
  // A tree has thousands of folders: looked through on the workers' threads.
  const std::vector<std::string> all(folders.begin(), folders.end());
  site::RunParallel(all.size(), threads, [&](std::size_t f) { site::RemoveLeftovers(all[f]); });
}

}  // namespace

SiteSummary BuildSite(const std::vector<SiteInput>& sources, const SiteSettings& settings, SiteReporter& reporter) {
  SiteSummary summary;
  summary.sources = sources.size();
  const std::string& top = settings.outputDir;

  // The tree: each source once, by the path of its page.
  std::vector<SiteEntry> planned;
  {
    std::map<std::string, std::size_t> byPath;
    for (const SiteInput& source : sources) {
      SiteEntry entry;
      entry.source = source.source;
      entry.page = std::filesystem::path(source.page).lexically_normal().generic_string();
      entry.path = entry.page.substr(0, entry.page.size() - std::string_view(".html").size());
      entry.listPage = entry.path + ".decls.html";
      // Where the file system ignores letter case, so does the site.
      const auto [it, inserted] =
          byPath.emplace(kNamesIgnoreCase ? AsciiLower(entry.path) : entry.path, planned.size());
      if (!inserted) {
        const SiteEntry& first = planned[it->second];
        if (first.source == entry.source) continue;
        const std::optional<FileId> a = FileIdOf(first.source);
        const std::optional<FileId> b = FileIdOf(entry.source);
        if (a && b && *a == *b) continue;
        entry.error = "not converting " + QuotedName(entry.source) + ": its page " +
                      QuotedName(JoinDirectory(top, entry.page)) + " is already the page of " + QuotedName(first.source);
      } else if (IsReservedPath(entry.path)) {
        entry.error = "not converting " + QuotedName(entry.source) + ": its page would take the name of a file of the site";
      } else if (NameTooLong(entry.listPage)) {
        // Refused before anything links to it: no index or list names a
        // page that cannot be written.
        entry.error = "not converting " + QuotedName(entry.source) +
                      ": the names of its pages would be longer than file systems allow (255 bytes)";
      }
      planned.push_back(std::move(entry));
    }
  }

  const unsigned jobs = std::max(1u, settings.jobs);
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < std::min<std::size_t>(jobs, std::max<std::size_t>(planned.size(), 1)); ++i) {
    workers.push_back(std::make_unique<Worker>());
    // Only a reading for a target follows the directives.
    workers.back()->scanner.KeepDirectives(settings.target.target.has_value());
  }

  // The first reading, in parallel: each file's outline, the largest files
  // first.
  site::RunParallel(planned.size(), workers.size(), [&](std::size_t i) {
    SiteEntry& entry = planned[i];
    os::FileStatus status;
    if (entry.error.empty() && os::StatusOf(entry.source, true, status) == 0) {
      entry.size = static_cast<std::uint64_t>(status.size);
      entry.modified = status.modified;
      entry.inode = status.inode;
      entry.device = status.device;
    }
  });
  // Nothing to do when the sources, the settings and the program are those
  // of the last complete run, and every file it wrote is still there.
  const std::string stamp = StampOf(planned, settings);
  const std::string stampPath = JoinDirectory(top, std::string(site::kStampFile));
  std::vector<site::Refusal> refusals;
  if (std::optional<std::set<std::string>> files = UnchangedSite(top, stampPath, stamp, refusals, workers.size())) {
    // The sources it refused are refused again, as a full run would.
    std::set<std::string_view> refused;
    for (const site::Refusal& refusal : refusals) {
      reporter.Failed(refusal.message);
      refused.insert(refusal.source);
    }
    for (const SiteEntry& entry : planned) {
      if (refused.contains(entry.source)) continue;
      reporter.PageMade(entry.source, JoinDirectory(top, entry.page));
      ++summary.pages;
    }
    summary.failed = refusals.size();
    summary.unchanged = files->size();
    summary.skipped = true;
    return summary;
  }
  refusals.clear();
  os::RemoveFile(stampPath);  // until this run is complete
  // What the last complete run kept (see the pages below): the outline of a
  // source that did not change is read from it instead of from the source.
  const std::string storeKey = StampOf({}, settings);
  std::optional<site::SiteStore> stored = site::ReadStore(top);
  if (stored && stored->key != storeKey) stored.reset();
  std::unordered_map<std::string_view, std::uint32_t> storedAt;
  for (std::uint32_t k = 0; stored && k < stored->sources.size(); ++k) storedAt.emplace(stored->sources[k].path, k);
  // The store's number of entry's source when the store has it as it is.
  auto storedOf = [&](const SiteEntry& entry) -> std::optional<std::uint32_t> {
    const auto found = storedAt.find(entry.path);
    if (found == storedAt.end()) return std::nullopt;
    const site::StoredSource& s = stored->sources[found->second];
    if (s.source != entry.source || s.size != entry.size || s.modified != entry.modified || s.inode != entry.inode ||
        s.device != entry.device) {
      return std::nullopt;
    }
    return found->second;
  };
  std::vector<std::uint32_t> readOrder(planned.size());
  for (std::uint32_t i = 0; i < readOrder.size(); ++i) readOrder[i] = i;
  std::stable_sort(readOrder.begin(), readOrder.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return planned[a].size > planned[b].size; });
  // Each source starts in the mode the command line names, else in the
  // one its tree and name give; both readings of it use that mode.
  SourceTree compiler = SourceTree::kDelphi;
  for (const SiteEntry& entry : planned) {
    if (IsFreePascalSourceName(entry.path)) compiler = SourceTree::kFreePascal;
  }
  for (SiteEntry& entry : planned) entry.mode = settings.mode ? *settings.mode : DefaultMode(entry.path, compiler);
  std::vector<Outline> outlines(planned.size());
  std::vector<std::uint32_t> outlineFrom(planned.size(), kNoIndex);  // the store's outline file it came from
  std::vector<std::uint32_t> firstFrom(planned.size(), kNoIndex);    // ... or its first reading's file
  auto read = [&](std::size_t i, Worker& worker) {
    SiteEntry& entry = planned[i];
    if (!entry.error.empty()) return;
    if (const std::optional<std::uint32_t> k = storedOf(entry)) {
      const site::StoredSource& s = stored->sources[*k];
      if (s.firstMode == entry.mode && entry.modeSwitches.empty()) {
        if (s.firstReadAlike && site::ReadStoredOutline(top, *k, s.outlineHash, outlines[i])) {
          outlineFrom[i] = *k;
          return;
        }
        if (!s.firstReadAlike && site::ReadStoredFirstOutline(top, *k, s.firstHash, outlines[i])) {
          firstFrom[i] = *k;
          return;
        }
      }
    }
    if (std::optional<std::string> error = ReadOutline(worker, entry, settings.encoding, outlines[i])) {
      entry.error = std::move(*error);
      entry.refused = worker.input.detection().binary;
    }
  };
  // The units first, then the include files, each in the mode the first
  // unit that names it by its path is in at the directive (the index later
  // finds the rest, which are read again).
  auto isInclude = [&](std::uint32_t i) {
    const std::string_view path = planned[i].path;
    return path.size() > 4 && EqualsIgnoringAsciiCase(path.substr(path.size() - 4), ".inc");
  };
  std::vector<std::uint32_t> units, includes;
  for (const std::uint32_t i : readOrder) (isInclude(i) ? includes : units).push_back(i);
  bool readAll = ParallelFor(units.size(), workers, settings.interrupt, reporter, "reading", units, read);
  {
    // Round by round: the include files that the files read last name
    // (an include file's own include files in the next round), then, when
    // none is left to find so, the rest in their own modes.
    std::unordered_map<std::string_view, std::uint32_t> byPath;
    for (const std::uint32_t i : includes) byPath.emplace(planned[i].path, i);
    std::vector<std::uint8_t> state(planned.size(), 0);  // 1: placed, 2: read
    std::vector<std::uint32_t> last = units, next;
    std::size_t left = includes.size();
    std::string joined;
    while (readAll && left > 0) {
      next.clear();
      for (const std::uint32_t i : last) {
        if (!planned[i].error.empty() || settings.mode) continue;
        const Outline& o = outlines[i];
        PascalMode mode = planned[i].mode;
        std::size_t m = 0;
        for (const IncludeEntry& entry : o.includes) {
          for (; m < o.modes.size() && o.modes[m].at < entry.at; ++m) mode = o.modes[m].mode;
          if (!JoinRelative(FolderOf(planned[i].path), entry.name, joined)) continue;
          auto found = byPath.find(joined);
          if (found == byPath.end() && NameOf(joined).find('.') == std::string_view::npos) {
            joined += ".inc";
            found = byPath.find(joined);
          }
          if (found == byPath.end() || state[found->second] != 0) continue;
          state[found->second] = 1;
          planned[found->second].mode = mode;
          next.push_back(found->second);
        }
      }
      if (next.empty()) {
        for (const std::uint32_t i : includes) {
          if (state[i] == 0) next.push_back(i);
        }
      }
      for (const std::uint32_t i : next) state[i] = 2;
      left -= next.size();
      readAll = ParallelFor(next.size(), workers, settings.interrupt, reporter, "reading", next, read);
      last.swap(next);
    }
  }
  if (!readAll) {
    summary.interrupted = true;
    return summary;
  }

  // Sources that cannot be read have no page and are not part of the tree.
  std::vector<SiteEntry> entries;
  std::vector<SiteSource> tree;
  std::vector<std::string> plannedPages;  // pages of failed sources: an earlier one is kept
  std::vector<std::uint32_t> entryOutlineFrom;
  std::vector<std::uint32_t> entryFirstFrom;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (!planned[i].error.empty()) {
      reporter.Failed(planned[i].error);
      ++summary.failed;
      if (planned[i].refused) refusals.push_back({planned[i].source, planned[i].error});
      // (A page whose name no file system takes was never written.)
      if (!NameTooLong(planned[i].listPage)) plannedPages.push_back(planned[i].page);
      continue;
    }
    tree.push_back({planned[i].path, std::move(outlines[i])});
    entries.push_back(std::move(planned[i]));
    entryOutlineFrom.push_back(outlineFrom[i]);
    entryFirstFrom.push_back(firstFrom[i]);
  }
  std::vector<PascalMode> firstModes(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) firstModes[i] = entries[i].mode;
  std::vector<std::uint8_t> firstReadAlike(entries.size(), 1);
  outlines.clear();
  // When every first reading is the last run's (the same sources, each in
  // the same mode, its outline hashing as the store says), so is the index
  // made of them, and so are the modes it plans: the store's. That index
  // is then not made at all.
  bool sameFirst = stored && stored->sources.size() == entries.size();
  for (std::size_t i = 0; i < entries.size() && sameFirst; ++i) {
    const site::StoredSource& s = stored->sources[i];
    sameFirst = s.path == entries[i].path && s.firstMode == firstModes[i];
  }
  if (sameFirst) {
    std::atomic<bool> same{true};
    site::RunParallel(entries.size(), workers.size(), [&](std::size_t i) {
      if (entryOutlineFrom[i] != kNoIndex || entryFirstFrom[i] != kNoIndex || !same) return;
      const site::StoredSource& s = stored->sources[i];
      if (site::OutlineHash(tree[i].outline) != (s.firstReadAlike ? s.outlineHash : s.firstHash)) same = false;
    });
    sameFirst = same;
  }
  // The first reading's outline of each source that reads otherwise in
  // the end, for the next run: its hash and its bytes, where the store's
  // file of that number does not hold it already.
  std::vector<std::uint64_t> firstHashes(entries.size(), 0);
  std::vector<std::string> firstBytes(entries.size());
  std::unique_ptr<SiteIndex> built;
  if (!sameFirst) built = std::make_unique<SiteIndex>(tree, settings.target);

  // A file read in another mode than the one its unit reads it in (an
  // include file of a unit in another mode, a unit whose include file
  // names a mode) is read again in that one, and the index made again.
  {
    std::vector<PascalMode> starts(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) starts[i] = entries[i].mode;
    std::vector<SiteIndex::ModePlan> plans(entries.size());
    if (sameFirst) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        plans[i] = {stored->sources[i].mode, stored->sources[i].modeSwitches};
      }
    } else {
      plans = built->ModePlans(starts);
    }
    std::vector<std::uint32_t> again;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
      if (ModeNestsComments(plans[i].start) != ModeNestsComments(entries[i].mode) || !plans[i].switches.empty()) {
        again.push_back(i);
      }
    }
    if (!again.empty()) {
      std::vector<std::optional<Outline>> reread(again.size());
      std::vector<std::uint32_t> rereadFrom(again.size(), kNoIndex);
      ParallelFor(again.size(), workers, settings.interrupt, reporter, "reading", {},
                  [&](std::size_t k, Worker& worker) {
                    // The last run read it alike in that mode: its outline stands.
                    if (sameFirst && entryOutlineFrom[again[k]] != kNoIndex) return;
                    SiteEntry entry = entries[again[k]];
                    entry.mode = plans[again[k]].start;
                    entry.modeSwitches = plans[again[k]].switches;
                    Outline outline;
                    // The store has the outline of the last run's reading in that mode.
                    if (const std::optional<std::uint32_t> from = storedOf(entry)) {
                      const site::StoredSource& s = stored->sources[*from];
                      if (s.mode == entry.mode && s.modeSwitches == entry.modeSwitches &&
                          site::ReadStoredOutline(top, *from, s.outlineHash, outline)) {
                        reread[k] = std::move(outline);
                        rereadFrom[k] = *from;
                        return;
                      }
                    }
                    if (!ReadOutline(worker, entry, settings.encoding, outline)) reread[k] = std::move(outline);
                  });
      if (Interrupted(settings.interrupt)) {
        summary.interrupted = true;
        return summary;
      }
      // Most files read alike in either mode (nothing in them nests); the
      // index is made again only when one of them reads otherwise.
      bool changed = false;
      for (std::size_t k = 0; k < again.size(); ++k) {
        const bool stands = sameFirst && entryOutlineFrom[again[k]] != kNoIndex;
        // A source that cannot be read again keeps its first reading, and its mode.
        if (!reread[k] && !stands) continue;
        SiteEntry& entry = entries[again[k]];
        entry.mode = plans[again[k]].start;
        entry.modeSwitches = plans[again[k]].switches;
        if (stands) continue;
        if (*reread[k] == tree[again[k]].outline) {
          reread[k].reset();  // not kept while the index is made again
          if (rereadFrom[k] != kNoIndex) entryOutlineFrom[again[k]] = rereadFrom[k];
          continue;
        }
        firstReadAlike[again[k]] = 0;
        if (const std::uint32_t from = entryFirstFrom[again[k]]; from != kNoIndex) {
          firstHashes[again[k]] = stored->sources[from].firstHash;
        }
        if (entryFirstFrom[again[k]] != again[k]) {
          site::PutOutline(firstBytes[again[k]], tree[again[k]].outline);
          firstHashes[again[k]] = site::BytesHash(firstBytes[again[k]]);
        }
        entryOutlineFrom[again[k]] = rereadFrom[k];
        if (!changed) built.reset();
        changed = true;
        tree[again[k]].outline = std::move(*reread[k]);
      }
      std::vector<std::optional<Outline>>().swap(reread);
    }
  }
  if (!built) built = std::make_unique<SiteIndex>(tree, settings.target);
  const SiteIndex& index = *built;
  // A compiler refuses these; the site reads each file of a loop once.
  for (const std::vector<std::uint32_t>& loop : index.IncludeLoops()) {
    std::string message = "warning: include files include themselves: ";
    for (const std::uint32_t file : loop) message += QuotedName(entries[file].source) + " -> ";
    message += QuotedName(entries[loop.front()].source) + " (each is read once here; a compiler refuses the loop)";
    reporter.Warned(message);
  }

  std::mutex mutex;
  std::set<std::string> made;
  SiteWriter writer{top, mutex, made, summary};
  std::set<std::string> before = site::ReadManifest(top);
  // Writes the manifest; false, with the failure reported and counted,
  // when it cannot be written.
  auto writeManifest = [&](const std::set<std::string>& files) {
    const std::error_code ec = site::WriteManifest(top, files);
    if (!ec) return true;
    reporter.Failed(FailureText("write", JoinDirectory(top, std::string(site::kManifestFile)), ec.value()));
    ++summary.failed;
    return false;
  };

  // The full text's line chunks, which the page workers write, and its
  // word shards, which every worker fills.
  const bool fullText = settings.search == SearchMode::kFull;
  std::uint64_t sourceBytes = 0;
  for (const SiteEntry& entry : entries) sourceBytes += entry.size;
  const std::uint32_t textShards = fullText ? site::TextShardCount(sourceBytes) : 0;
  std::vector<std::uint32_t> textChunks(entries.size());
  for (std::uint32_t f = 0; f < entries.size() && fullText; ++f) textChunks[f] = site::TextChunks(tree[f].outline.lines);
  for (const std::unique_ptr<Worker>& worker : workers) worker->postings = TextPostings(std::max(textShards, 1u));
  std::atomic<std::uint64_t> chunkBytes{0};
  std::atomic<std::size_t> chunkFiles{0};

  // What the last complete run kept: when every outline is the one it had
  // (and so the index is that run's), the pages of the sources that did
  // not change stand, and what they found is read back instead of made.
  std::atomic<bool> storeWhole{true};
  // Each outline's hash: an outline read from the store hashes as the store
  // says (its file was checked against it); the others are hashed where a
  // decision needs it, else as their files are written.
  std::vector<std::uint64_t> outlineHashes(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entryOutlineFrom[i] != kNoIndex) outlineHashes[i] = stored->sources[entryOutlineFrom[i]].outlineHash;
  }
  std::vector<std::uint32_t> declCounts(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    declCounts[i] = static_cast<std::uint32_t>(tree[i].outline.declarations.size());
  }
  auto sameSource = [](const site::StoredSource& s, const SiteEntry& e) {
    return s.source == e.source && s.size == e.size && s.modified == e.modified && s.inode == e.inode &&
           s.device == e.device && s.mode == e.mode && s.modeSwitches == e.modeSwitches;
  };
  bool incremental = stored && stored->textShards == textShards &&
                     stored->sources.size() == entries.size() && !before.empty();
  for (std::size_t i = 0; i < entries.size() && incremental; ++i) {
    incremental = stored->sources[i].path == entries[i].path;
  }
  // A source whose outline changed only in where its parts stand (lines
  // added or taken out) keeps its place in the index: what links to its
  // lines is made again, not everything. Its last outline is in the store.
  std::vector<std::uint8_t> shifted(entries.size(), 0);
  if (incremental) {
    std::atomic<bool> same{true};
    site::RunParallel(entries.size(), workers.size(), [&](std::size_t i) {
      if (entryOutlineFrom[i] != kNoIndex || !same) return;
      outlineHashes[i] = site::OutlineHash(tree[i].outline);
      const site::StoredSource& s = stored->sources[i];
      if (outlineHashes[i] == s.outlineHash) return;
      Outline old;
      if (site::ReadStoredOutline(top, static_cast<std::uint32_t>(i), s.outlineHash, old) &&
          site::OutlineShapeHash(old) == site::OutlineShapeHash(tree[i].outline)) {
        shifted[i] = 1;
      } else {
        same = false;
      }
    });
    incremental = same;
  }
  // A page that stands must still be there, as every file of the last run;
  // what killed runs left in their folders goes.
  bool swept = false;
  if (incremental) {
    std::vector<std::string> more = site::StoreFolders(top);
    more.push_back(JoinDirectory(top, std::string(site::kAssetFolder)));
    incremental = site::SweepSite(top, before, more, workers.size());
    swept = true;
  }
  // A page stands when its source did not change, nor the lines of what
  // includes it (its bar links to the directives).
  std::vector<std::uint8_t> stands(entries.size(), 0);
  for (std::size_t i = 0; i < entries.size() && incremental; ++i) {
    stands[i] = sameSource(stored->sources[i], entries[i]) && !shifted[i];
  }
  for (std::uint32_t f = 0; f < entries.size() && incremental; ++f) {
    for (std::size_t k = 0; shifted[f] && k < tree[f].outline.includes.size(); ++k) {
      if (const std::uint32_t target = index.IncludeTarget(f, k); target != kNoIndex) stands[target] = 0;
    }
  }
  std::vector<std::array<std::uint64_t, 3>> factsHashes(entries.size());
  // The files whose lists a page made again may change: the files of what
  // it uses whose places on it changed; all of them when one is not known.
  std::vector<std::vector<std::uint32_t>> usedFiles(entries.size());
  std::atomic<bool> listAll{!incremental};
  // Until this run ends whole, the site has no store.
  site::ForgetStore(top);
  // The outline of source i for the next run (and its first reading's,
  // where that differs), but where the store's file of that number already
  // holds it; and its hash, when not known yet. On the page workers'
  // threads, beside the page.
  auto keepOutline = [&](std::size_t i) {
    if (!firstBytes[i].empty()) {
      site::WriteResult result = site::WriteResult::kUnchanged;
      if (site::WriteIfChanged(site::FirstOutlinePath(top, static_cast<std::uint32_t>(i)), firstBytes[i], result)) {
        storeWhole = false;
      }
      std::string().swap(firstBytes[i]);
    }
    if (entryOutlineFrom[i] == i) return;
    thread_local std::string bytes;
    bytes.clear();
    site::PutOutline(bytes, tree[i].outline);
    outlineHashes[i] = site::BytesHash(bytes);
    site::WriteResult result = site::WriteResult::kUnchanged;
    if (site::WriteIfChanged(site::OutlinePath(top, static_cast<std::uint32_t>(i)), bytes, result)) storeWhole = false;
  };
  std::mutex manifestMutex;  // intent and the manifest, which the search data's thread adds to

  // What this run may write is in the manifest before it writes anything,
  // so that one killed halfway leaves nothing the next does not know of;
  // and what killed runs left half written goes.
  std::set<std::string> intent = before;
  {
    for (const std::string_view shared : {site::kStyleSheetFile, site::kScriptFile, site::kSearchPageFile}) {
      intent.emplace(shared);
    }
    intent.emplace("index.html");
    for (const SiteEntry& entry : entries) {
      intent.insert(entry.page);
      intent.insert(entry.listPage);
      intent.insert(site::OutlineScriptName(entry.path));
      intent.insert(site::CardsScriptName(entry.path));
    }
    for (std::uint32_t f = 0; f < entries.size(); ++f) {
      for (std::uint32_t c = 0; c < textChunks[f]; ++c) intent.insert(site::SearchDataPath(site::TextChunkName(f, c)));
    }
    // Each folder's index once: a folder seen has its parents seen too.
    std::unordered_set<std::string_view> seen;
    for (const SiteEntry& entry : entries) {
      for (std::string_view folder = FolderOf(entry.path); !folder.empty() && seen.insert(folder).second;
           folder = FolderOf(folder)) {
        intent.insert(std::string(folder) + "/index.html");
      }
    }
    if (intent != before && !writeManifest(intent)) return summary;
    if (!swept || intent != before) RemoveLeftoversOfSite(top, intent, workers.size());
  }

  // The folder indexes need only the outlines: they are made on a thread
  // of their own while the pages are written.
  std::vector<std::string> sideFailures;
  std::jthread foldersThread([&] {
    // A folder index for every folder of the tree, the top one included.
    std::map<std::string, site::IndexFolder> folders;
    folders[""];
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string folder(FolderOf(entries[i].path));
      site::IndexFile file;
      file.name = NameOf(entries[i].path);
      file.page = entries[i].page;
      file.lines = tree[i].outline.lines;
      file.size = entries[i].size;
      if (!tree[i].outline.name.empty()) {
        file.kind = DeclKindName(tree[i].outline.kind);
        file.declaredName = tree[i].outline.name;
      } else {
        file.declaredName = MainDeclarations(tree[i].outline);
      }
      folders[folder].files.push_back(std::move(file));
      for (std::string child = folder; !child.empty();) {
        const std::string parent(FolderOf(child));
        site::IndexFolder& up = folders[parent];
        const std::string name(NameOf(child));
        if (std::find(up.subfolders.begin(), up.subfolders.end(), name) != up.subfolders.end()) break;
        up.subfolders.push_back(name);
        child = parent;
      }
    }
    for (auto& [path, folder] : folders) {
      folder.path = path;
      std::sort(folder.subfolders.begin(), folder.subfolders.end());
      std::sort(folder.files.begin(), folder.files.end(),
                [](const site::IndexFile& a, const site::IndexFile& b) { return a.name < b.name; });
      const std::string relative = path.empty() ? std::string("index.html") : path + "/index.html";
      const std::string html = site::IndexPageHtml(folder, settings.name, ThemeName(settings.html5.theme));
      if (std::optional<std::string> error = writer.Write(relative, html)) {
        sideFailures.push_back(*error);
      }
    }
  });

  // The files that include each file, in path order, for its page's bar.
  std::vector<std::vector<Includer>> includers(entries.size());
  for (std::uint32_t f = 0; f < tree.size(); ++f) {
    for (std::size_t k = 0; k < tree[f].outline.includes.size(); ++k) {
      const std::uint32_t target = index.IncludeTarget(f, k);
      if (target == kNoIndex || (!includers[target].empty() && includers[target].back().path == entries[f].path)) {
        continue;
      }
      includers[target].push_back({entries[f].page, entries[f].path, tree[f].outline.includes[k].at.line + 1});
    }
  }

  // The second reading: every page with its links, and the uses of
  // declarations each page found.
  std::vector<std::vector<UseRecord>> usesOfFile(entries.size());
  std::vector<UseLines> useLinesOfFile(entries.size());
  std::vector<CardNotes> cardsOfFile(entries.size());
  std::vector<std::vector<CandidateSet>> candidatesOfFile(entries.size());
  std::vector<std::string> pageErrors(entries.size());
  std::vector<std::uint32_t> bySize(entries.size());
  for (std::uint32_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].size > entries[b].size; });
  std::atomic<std::size_t> reused{0};
  std::vector<std::uint8_t> changedShards(textShards, 0);  // with listAll: every one
  // Part part of what the last run's page of a source found, into facts;
  // false when the store does not hold it whole.
  auto OldFacts = [&](std::uint32_t file, site::FactsPart part, site::PageFacts& facts) {
    thread_local std::string bytes;
    const bool whole = site::ReadWholeFile(site::FactsPath(top, file, part), bytes) &&
                       site::BytesHash(bytes) == stored->sources[file].factsHashes[static_cast<unsigned>(part)] &&
                       site::ReadFacts(part, bytes, file, declCounts, facts);
    // A huge file's room is not kept for the small ones after it.
    if (bytes.capacity() > (std::size_t{8} << 20)) std::string().swap(bytes);
    return whole;
  };
  // Whether a page links to a file whose lines moved.
  auto LinksMoved = [&](const site::PageFacts& facts) {
    return std::any_of(facts.linkedFiles.begin(), facts.linkedFiles.end(),
                       [&](std::uint32_t linked) { return shifted[linked] != 0; });
  };
  // What the later stages read of a page's facts, where they read it.
  auto TakeFacts = [&](std::uint32_t file, site::PageFacts& facts) {
    facts.uses.shrink_to_fit();
    facts.useLines.Fit();
    facts.cards.Fit();
    usesOfFile[file] = std::move(facts.uses);
    useLinesOfFile[file] = std::move(facts.useLines);
    candidatesOfFile[file] = std::move(facts.candidates);
    cardsOfFile[file] = std::move(facts.cards);
  };
  // The pages that stand, kept with what they found: their uses and
  // candidates at once, the code of their lines and their words once the
  // run knows which lists and word shards it makes again; and their counts.
  std::vector<std::uint8_t> kept(entries.size(), 0);
  std::vector<std::uint64_t> keptLinks(entries.size(), 0);
  std::vector<std::uint64_t> keptChunkBytes(entries.size(), 0);
  // Makes the page of source i, and keeps what it found for the later
  // stages and the next run; false, with its pageErrors, when it fails.
  // old: what the last run's page used, when it is known (its words are
  // read then, for the shards they change).
  // wordsKept: its words are not added to the worker's postings (a page
  // made again only because the store lost facts that no list or shard
  // needs changed: its words are there already, or no shard is made).
  auto MakePage = [&](std::size_t i, Worker& worker, const site::PageFacts* old, bool wordsKept) {
    const SiteEntry& entry = entries[i];
    const auto file = static_cast<std::uint32_t>(i);
    if (std::optional<std::string> error = OpenDecoded(worker.input, entry.source, -1, settings.encoding)) {
      pageErrors[i] = std::move(*error);
      return false;
    }
    const std::size_t linksBefore = worker.identifierLinks;
    std::uint64_t pageChunkBytes = 0;
    worker.text.Start(textChunks[i]);
    SiteLinks links(index, entries, file, worker, usesOfFile[i], useLinesOfFile[i], candidatesOfFile[i],
                    cardsOfFile[i], worker.text);
    const std::string heading = site::BreadcrumbHtml(entry.page, settings.name, NameOf(entry.path));
    const std::string bar =
        site::SearchBarHtml(entry.page, entry.listPage, includers[i], site::OutlineScriptName(entry.path));
    const std::string scripts = site::SiteScriptsHtml(entry.page);
    Html5Extras extras{heading, bar, scripts, &links, entry.modeSwitches};
    Html5Options options = settings.html5;
    if (options.cssUrl.empty()) options.cssUrl = site::RelativeLink(entry.page, site::kStyleSheetFile);
    worker.page.clear();
    worker.page.reserve(std::size_t{1} << 20);
    StringSink sink(worker.page);
    std::optional<InterruptWatch> watch;
    if (settings.interrupt) watch.emplace(*settings.interrupt);
    bool stop = false;
    bool whole = false;
    try {
      worker.lexer.SetStartMode(entry.mode);
      whole = WriteHtml5Page(worker.lexer, worker.input, sink, FileNamePart(entry.source), entry.source, stop,
                             options, watch ? &*watch : nullptr, extras);
    } catch (const IoError& error) {
      pageErrors[i] = error.what();
    } catch (const std::exception& error) {
      pageErrors[i] = "cannot convert " + QuotedName(entry.source) + ": " + error.what();
    }
    worker.input.Close();
    if (!pageErrors[i].empty()) return false;
    if (!whole) {
      pageErrors[i] = "interrupted while writing " + QuotedName(JoinDirectory(top, entry.page));
      return false;
    }
    if (std::optional<std::string> error = writer.Write(entry.page, worker.page)) pageErrors[i] = *error;
    // Its text for the full-text search: the lines to show, and the
    // words, which wait for the other pages' to be merged.
    for (std::uint32_t c = 0; c < worker.text.Chunks() && pageErrors[i].empty(); ++c) {
      const std::string name = site::TextChunkName(file, c);
      const std::string script = site::PackedScript(name, worker.text.ChunkJson(c));
      chunkBytes += script.size();
      pageChunkBytes += script.size();
      ++chunkFiles;
      if (std::optional<std::string> error = writer.Write(site::SearchDataPath(name), script)) {
        pageErrors[i] = *error;
      }
    }
    if (!pageErrors[i].empty()) return false;
    site::PageFacts facts;
    if (fullText && wordsKept) {
      TextPostings aside(textShards);
      aside.Add(file, worker.text, &facts.words);
    } else if (fullText) {
      worker.postings.Add(file, worker.text, &facts.words);
    }
    // The word shards its words change (every one when the last run's
    // are not known).
    if (fullText && old) {
      std::vector<std::uint8_t> changed(textShards, 0);
      site::PageFacts before;
      if (OldFacts(file, site::FactsPart::kWords, before)) {
        site::ChangedShards(before.words, facts.words, file, textShards, changed);
      } else {
        std::fill(changed.begin(), changed.end(), std::uint8_t{1});
      }
      const std::lock_guard lock(mutex);
      for (std::uint32_t s = 0; s < textShards; ++s) changedShards[s] |= changed[s];
    }
    // What it found, for the next run.
    facts.identifierLinks = worker.identifierLinks - linksBefore;
    facts.chunkBytes = pageChunkBytes;
    facts.uses = std::move(usesOfFile[i]);
    facts.useLines = std::move(useLinesOfFile[i]);
    facts.candidates = std::move(candidatesOfFile[i]);
    facts.cards = std::move(cardsOfFile[i]);
    facts.linkedFiles = links.LinkedFiles();
    for (const site::FactsPart part : site::kFactsParts) {
      const std::string bytes = site::FactsBytes(part, file, facts);
      factsHashes[i][static_cast<unsigned>(part)] = site::BytesHash(bytes);
      site::WriteResult result = site::WriteResult::kUnchanged;
      if (site::WriteIfChanged(site::FactsPath(top, file, part), bytes, result)) storeWhole = false;
    }
    TakeFacts(file, facts);
    // A huge page's room is not kept for the small ones after it.
    if (worker.page.capacity() > (std::size_t{8} << 20)) std::string().swap(worker.page);
    return true;
  };
  const bool wroteAll = ParallelFor(
      entries.size(), workers, settings.interrupt, reporter, "writing", bySize, [&](std::size_t i, Worker& worker) {
        const auto file = static_cast<std::uint32_t>(i);
        keepOutline(i);
        site::PageFacts old;
        bool known = false;
        if (incremental) {
          known = OldFacts(file, site::FactsPart::kUses, old);
          if (!known) {
            listAll = true;  // what it used is not known: made again below
          } else if (stands[i] && !LinksMoved(old)) {
            kept[i] = 1;
            keptLinks[i] = old.identifierLinks;
            keptChunkBytes[i] = old.chunkBytes;
            usesOfFile[i] = std::move(old.uses);
            candidatesOfFile[i] = std::move(old.candidates);
            return;
          }
        }
        // (Read before the page's facts are written again.)
        site::PageFacts before;
        const bool linesKnown = known && OldFacts(file, site::FactsPart::kLines, before);
        if (!MakePage(i, worker, known ? &old : nullptr, false)) return;
        // The lists that may change: those of the declarations whose places
        // on the page changed, when the last run's code of its lines is
        // known; else those of all it used, before and now.
        if (linesKnown) {
          site::ChangedListFiles(old.uses, before.useLines, usesOfFile[i], useLinesOfFile[i], usedFiles[i]);
          return;
        }
        for (const UseRecord& use : old.uses) usedFiles[i].push_back(use.target.file);
        for (const UseRecord& use : usesOfFile[i]) usedFiles[i].push_back(use.target.file);
      });

  // Only the lists that may change are made again: those of the pages
  // made again, and of the files whose declarations' places on them changed.
  std::vector<std::uint8_t> relist(entries.size(), listAll ? 1 : 0);
  for (std::size_t i = 0; i < entries.size() && !listAll; ++i) {
    if (kept[i]) continue;
    relist[i] = 1;
    for (const std::uint32_t used : usedFiles[i]) relist[used] = 1;
  }
  // And the lists that show the lines of candidates that moved. (A list
  // that shows the other half of a routine whose lines moved is made again
  // with its page, which links there.)
  for (std::uint32_t f = 0; f < entries.size() && !listAll; ++f) {
    for (const CandidateSet& set : candidatesOfFile[f]) {
      for (const DeclRef c : set.candidates) {
        if (shifted[c.file]) relist[f] = 1;
      }
    }
  }
  std::vector<std::vector<std::uint32_t>>().swap(usedFiles);
  if (wroteAll) {
    // The rest of what the pages that stand found, where the lists and
    // word shards made again need it: the code of the lines of the pages
    // whose uses those lists show, and the lists' own cards; and, when a
    // shard is made again, the words of every page.
    bool anyShard = listAll;
    for (const std::uint8_t changed : changedShards) anyShard = anyShard || changed;
    const bool wordsNeeded = fullText && anyShard;
    std::vector<std::uint8_t> linesNeeded(entries.size(), 0);
    site::RunParallel(entries.size(), workers.size(), [&](std::size_t f) {
      if (!kept[f]) return;
      linesNeeded[f] = relist[f] || std::any_of(usesOfFile[f].begin(), usesOfFile[f].end(),
                                                [&](const UseRecord& use) { return relist[use.target.file] != 0; });
    });
    std::vector<std::uint8_t> wordsTaken(entries.size(), 0);
    std::vector<std::uint32_t> lost;
    ParallelFor(entries.size(), workers, nullptr, reporter, "reading", bySize, [&](std::size_t f, Worker& worker) {
      if (!kept[f] || (!linesNeeded[f] && !wordsNeeded)) return;
      const auto file = static_cast<std::uint32_t>(f);
      site::PageFacts facts;
      bool whole = !linesNeeded[f] || OldFacts(file, site::FactsPart::kLines, facts);
      if (whole && linesNeeded[f]) {
        useLinesOfFile[f] = std::move(facts.useLines);
        cardsOfFile[f] = std::move(facts.cards);
      }
      if (wordsNeeded) {
        // Only the shards made again read the postings.
        const std::span<const std::uint8_t> shards = listAll ? std::span<const std::uint8_t>() : changedShards;
        if (OldFacts(file, site::FactsPart::kWords, facts) && worker.postings.AddSaved(file, facts.words, shards)) {
          wordsTaken[f] = 1;
        } else {
          whole = false;
        }
      }
      if (!whole) {
        const std::lock_guard lock(mutex);
        lost.push_back(file);
      }
    });
    // A page whose facts the store lost is made again for them. It stands,
    // so what it finds is what it found: no list or shard changes for it.
    ParallelFor(lost.size(), workers, nullptr, reporter, "writing", {}, [&](std::size_t k, Worker& worker) {
      const std::uint32_t f = lost[k];
      kept[f] = 0;
      usesOfFile[f].clear();
      candidatesOfFile[f].clear();
      useLinesOfFile[f] = UseLines();
      cardsOfFile[f] = CardNotes();
      MakePage(f, worker, nullptr, !wordsNeeded || wordsTaken[f]);
    });
  }
  std::uint64_t keptIdentifierLinks = 0;
  {
    // The pages kept count as this run's, with what they found. (The folder
    // indexes' thread may be writing: the set of files made is under the lock.)
    const std::lock_guard lock(mutex);
    for (std::size_t f = 0; f < entries.size(); ++f) {
      if (!kept[f]) continue;
      factsHashes[f] = stored->sources[f].factsHashes;
      keptIdentifierLinks += keptLinks[f];
      chunkBytes += keptChunkBytes[f];
      chunkFiles += textChunks[f];
      made.insert(entries[f].page);
      for (std::uint32_t c = 0; c < textChunks[f]; ++c) {
        made.insert(site::SearchDataPath(site::TextChunkName(static_cast<std::uint32_t>(f), c)));
      }
      summary.unchanged += 1 + textChunks[f];
      ++reused;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!pageErrors[i].empty()) {
        plannedPages.push_back(entries[i].page);  // an earlier page of it stays
        if (!wroteAll && pageErrors[i].starts_with("interrupted")) continue;
        reporter.Failed(pageErrors[i]);
        ++summary.failed;
      } else if (made.contains(entries[i].page)) {
        ++summary.pages;
        reporter.PageMade(entries[i].source, JoinDirectory(top, entries[i].page));
      }
    }
  }
  if (!wroteAll) {
    // Every page written is whole; the old manifest and this run's pages
    // together still name everything the site wrote.
    foldersThread.join();
    std::set<std::string> keep = before;
    keep.insert(made.begin(), made.end());
    (void)site::WriteManifest(top, keep);
    summary.interrupted = true;
    return summary;
  }

  summary.identifierLinks = keptIdentifierLinks;
  for (const std::unique_ptr<Worker>& worker : workers) summary.identifierLinks += worker->identifierLinks;
  // (Only the lists made again show places.)
  const UsePlaces places =
      GatherUses(tree, usesOfFile, workers.size(), listAll ? std::span<const std::uint8_t>() : std::span(relist));
  const std::vector<std::uint32_t>& firstDecl = places.firstDecl;
  for (std::uint32_t f = 0; f < tree.size(); ++f) {
    const Outline& outline = tree[f].outline;
    summary.usesEntries += outline.uses.size();
    for (std::size_t k = 0; k < outline.uses.size(); ++k) {
      if (index.UsesTarget(f, k) != kNoIndex) ++summary.usesLinked;
    }
    for (std::size_t k = 0; k < outline.includes.size(); ++k) {
      if (index.IncludeTarget(f, k) != kNoIndex) ++summary.includesLinked;
    }
  }

  // The page of all uses of listed declaration d of file f, when its list
  // shows only the first; empty when it has few, or when no file system
  // takes a name that long (its list then counts the rest).
  auto usesPageOf = [&](std::uint32_t f, std::uint32_t d) {
    if (places.CountOf(firstDecl[f] + d) <= site::kListedUses) return std::string();
    std::string name = site::UsesPageName(entries[f].path, d);
    return NameTooLong(name) ? std::string() : name;
  };
  // Those pages are named in the manifest before any of them is written.
  // (Only a list made again writes them: the others' are the last run's,
  // which its manifest names.)
  {
    const std::lock_guard lock(manifestMutex);
    const std::size_t known = intent.size();
    for (std::uint32_t f = 0; f < tree.size(); ++f) {
      if (!relist[f]) continue;
      const Outline& outline = tree[f].outline;
      for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
        if (!IsListed(outline, d) || !index.Declares({f, d})) continue;
        if (std::string page = usesPageOf(f, d); !page.empty()) intent.insert(std::move(page));
      }
    }
    if (intent.size() != known && !writeManifest(intent)) {
      foldersThread.join();
      return summary;
    }
  }

  // The search data, made from the outlines, the uses counts and the
  // pages' words while the lists are written.
  std::vector<std::string> searchFailures;
  std::vector<site::SearchFileNote> searchNotes;
  std::uint64_t declarationTier = 0;
  site::DeclarationRows declarationRows;
  std::jthread searchData([&] {
    std::vector<const TextPostings*> postings;
    for (const std::unique_ptr<Worker>& worker : workers) postings.push_back(&worker->postings);
    const site::SearchDataInput input{tree,       entries,    index,
                                      places,     postings,   textShards,
                                      textChunks, settings.search != SearchMode::kNone, candidatesOfFile,
                                      incremental ? stored->declarationTier : 0,
                                      outlineHashes,
                                      incremental ? stored->declarationRows : site::DeclarationRows(),
                                      listAll ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(changedShards)};
    const std::span<const site::SearchFileNote> known =
        incremental ? std::span<const site::SearchFileNote>(stored->searchFiles) : std::span<const site::SearchFileNote>();
    site::SearchDataSummary made = site::WriteSearchData(
        input, workers.size(), known,
        [&](const std::vector<std::string>& files) {
          const std::lock_guard lock(manifestMutex);
          const std::size_t known = intent.size();
          intent.insert(files.begin(), files.end());
          return intent.size() == known || writeManifest(intent);
        },
        [&](const std::string& relative, const std::string& bytes) { return writer.Write(relative, bytes); },
        searchFailures);
    summary.searchFiles = made.files + chunkFiles;
    summary.searchBytes = made.bytes + chunkBytes;
    summary.searchEntries = made.declarations;
    std::sort(made.notes.begin(), made.notes.end(),
              [](const site::SearchFileNote& a, const site::SearchFileNote& b) { return a.path < b.path; });
    {
      const std::lock_guard lock(mutex);
      summary.unchanged += made.kept;
      for (const site::SearchFileNote& note : made.notes) writer.made.insert(note.path);
    }
    searchNotes = std::move(made.notes);
    declarationTier = made.declarationTier;
    declarationRows = made.rows;
  });

  // The declaration lists, one per source, the pages of all uses, and the
  // card and outline scripts.
  std::vector<std::string> listErrors(entries.size());
  // The files of the lists that stand, counted as this run's once all are
  // listed: one thread puts them in, not each list as it waits for the others.
  std::vector<std::vector<std::string>> keptNames(entries.size());
  ParallelFor(entries.size(), workers, nullptr, reporter, "listing", bySize, [&](std::size_t i, Worker&) {
    const auto file = static_cast<std::uint32_t>(i);
    if (!relist[i]) {
      // Its files stand as the last run wrote them.
      const Outline& outline = tree[i].outline;
      std::vector<std::string> names = {entries[i].listPage, site::CardsScriptName(entries[i].path),
                                        site::OutlineScriptName(entries[i].path)};
      for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
        if (!IsListed(outline, d) || !index.Declares({file, d})) continue;
        if (std::string page = usesPageOf(file, d); !page.empty()) names.push_back(std::move(page));
      }
      keptNames[i] = std::move(names);
      return;
    }
    // The first failure of the source's files is the one reported.
    auto write = [&](const std::string& name, const std::string& bytes) {
      if (std::optional<std::string> error = writer.Write(name, bytes); error && listErrors[i].empty()) {
        listErrors[i] = *error;
      }
    };
    const Outline& outline = tree[i].outline;
    std::vector<site::DeclarationUses> list;
    list.reserve(outline.declarations.size());
    for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
      if (!IsListed(outline, d) || !index.Declares({file, d})) continue;
      const Declaration& decl = outline.declarations[d];
      site::DeclarationUses item;
      item.name = ListedName(outline, d);
      item.kind = DeclKindName(decl.kind);
      item.line = decl.at.line + 1;
      item.anchor = ListAnchor(d);
      if (const DeclRef partner = index.Partner({file, d}); partner.valid()) {
        item.partnerPage = entries[partner.file].page;
        item.partnerLine = index.sources()[partner.file].outline.declarations[partner.decl].at.line + 1;
      }
      const std::uint32_t id = firstDecl[file] + d;
      const std::span<const UsePlaceRef> all = places.Of(file, id);
      item.totalUses = all.size();
      const bool many = all.size() > site::kListedUses;
      std::vector<site::UsePlace> allPlaces;
      for (std::size_t k = 0; k < all.size();) {
        std::size_t end = k;
        while (end < all.size() && all[end].file == all[k].file) ++end;
        ++item.usesFiles;
        const SiteEntry& user = entries[all[k].file];
        for (std::size_t u = k; u < end; ++u) {
          const site::UsePlace place{user.page, user.path, all[u].line, useLinesOfFile[all[u].file].Of(all[u].line),
                                     static_cast<std::uint32_t>(end - k)};
          if (!many || u < site::kFirstUses) item.uses.push_back(place);
          if (many) allPlaces.push_back(place);
        }
        k = end;
      }
      item.usesPage = usesPageOf(file, d);
      if (!item.usesPage.empty()) {
        site::DeclarationUses whole = item;
        whole.uses = std::move(allPlaces);
        write(item.usesPage, site::UsesPageHtml(item.usesPage, entries[i].path, entries[i].page, entries[i].listPage,
                                                whole, settings.name, ThemeName(settings.html5.theme)));
      }
      list.push_back(std::move(item));
    }
    std::vector<site::NameCandidates> undecided;
    for (std::size_t k = 0; k < candidatesOfFile[i].size(); ++k) {
      const CandidateSet& set = candidatesOfFile[i][k];
      site::NameCandidates name{set.name, CandidateAnchor(k), {}};
      for (const DeclRef c : set.candidates) {
        name.places.push_back({entries[c.file].page, entries[c.file].path,
                               index.sources()[c.file].outline.declarations[c.decl].at.line + 1, {}, 0});
      }
      undecided.push_back(std::move(name));
    }
    const std::string html =
        site::DeclarationsPageHtml(entries[i].listPage, entries[i].path, entries[i].page, list, settings.name,
                                   ThemeName(settings.html5.theme), undecided);
    write(entries[i].listPage, html);
    std::vector<site::Card> cards;
    for (std::size_t k = 0; k < cardsOfFile[i].size(); ++k) {
      const CardNote note = cardsOfFile[i][k];
      const Declaration& decl = outline.declarations[note.decl];
      cards.push_back({decl.at.line + 1, ListedName(outline, note.decl), DeclKindName(decl.kind), note.code,
                       note.comment, places.CountOf(firstDecl[file] + note.decl), ListAnchor(note.decl)});
    }
    write(site::CardsScriptName(entries[i].path), site::CardsScript(cards));
    cardsOfFile[i] = CardNotes();  // written: its texts are not needed any more
    write(site::OutlineScriptName(entries[i].path), site::OutlineScript(OutlineOf(outline, index, file)));
  });
  {
    const std::lock_guard lock(mutex);  // (the search data's thread may be writing)
    for (std::vector<std::string>& names : keptNames) {
      summary.unchanged += names.size();
      for (std::string& name : names) made.insert(std::move(name));
    }
  }
  std::vector<std::vector<std::string>>().swap(keptNames);
  for (const std::string& error : listErrors) {
    if (error.empty()) continue;
    reporter.Failed(error);
    ++summary.failed;
  }

  std::vector<std::string> failures;
  // The folder indexes, made while the pages were written, and the search
  // data, made while the lists were.
  foldersThread.join();
  searchData.join();
  failures.insert(failures.end(), sideFailures.begin(), sideFailures.end());
  failures.insert(failures.end(), searchFailures.begin(), searchFailures.end());
  // The shared files.
  const std::pair<std::string_view, std::string> shared[] = {
      {site::kStyleSheetFile, site::SiteStyleSheet(DefaultStyleSheet())},
      {site::kScriptFile, std::string(site::SiteScript())},
      {site::kSearchPageFile, site::SearchPageHtml(settings.name, ThemeName(settings.html5.theme))},
  };
  for (const auto& [relative, bytes] : shared) {
    if (std::optional<std::string> error = writer.Write(std::string(relative), bytes)) failures.push_back(*error);
  }
  for (const std::string& error : failures) {
    reporter.Failed(error);
    ++summary.failed;
  }

  // What an earlier run wrote for sources that are gone.
  // A failed source keeps what an earlier run wrote for it, and only that:
  // the manifest names no file that is not there (a run that finds one
  // missing makes the site again).
  std::set<std::string> after = std::move(made);  // (nothing is written after this)
  auto keep = [&](const std::string& name) {
    if (before.contains(name)) after.insert(name);
  };
  for (const std::string& page : plannedPages) {
    const std::string path = page.substr(0, page.size() - std::string_view(".html").size());
    keep(page);
    keep(path + ".decls.html");
    keep(site::OutlineScriptName(path));
    keep(site::CardsScriptName(path));
    // And the pages of all uses that its list linked to.
    const std::string usesPrefix = site::UsesPagePrefix(path);
    for (auto old = before.lower_bound(usesPrefix); old != before.end() && old->starts_with(usesPrefix); ++old) {
      after.insert(*old);
    }
  }
  std::size_t removeErrors = 0;
  site::RemoveStale(top, before, after, [&](const std::string& message) {
    reporter.Failed(message);
    ++removeErrors;
  });
  // Both in order: one walk through them.
  for (auto old = before.begin(), now = after.begin(); old != before.end();) {
    if (now == after.end() || *old < *now) {
      ++summary.removed;
      ++old;
    } else {
      if (!(*now < *old)) ++old;
      ++now;
    }
  }
  summary.removed -= std::min(summary.removed, removeErrors);
  summary.failed += removeErrors;
  (void)writeManifest(after);
  summary.reused = reused;
  if (summary.failed == refusals.size() && storeWhole) {
    site::SiteStore store{storeKey, textShards, {}, std::move(searchNotes), declarationTier, declarationRows};
    store.sources.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const SiteEntry& e = entries[i];
      store.sources.push_back({e.source, e.path, e.size, e.modified, e.inode, e.device, e.mode, e.modeSwitches,
                               firstModes[i], firstReadAlike[i] != 0, outlineHashes[i], firstHashes[i],
                               factsHashes[i]});
    }
    // Without it the next run is a full one, and this one's site is whole.
    (void)site::WriteStore(top, store);
  }
  // Refusals of what sources hold are the run's whole result for them:
  // the next run with the same sources refuses them again from the stamp.
  if (summary.failed == refusals.size()) {
    site::WriteResult result = site::WriteResult::kUnchanged;
    if (const std::error_code ec = site::WriteIfChanged(stampPath, site::StampFileText(stamp, refusals), result)) {
      reporter.Failed(FailureText("write", stampPath, ec.value()));
      ++summary.failed;
    }
  }
  if (settings.endsProcess) {
    // Reachable from here until the process ends, so that no leak checker
    // takes it for lost.
    struct Held {
      std::vector<SiteSource> tree;
      std::unique_ptr<SiteIndex> index;
      std::vector<std::unique_ptr<Worker>> workers;
      std::vector<UseLines> useLines;
      std::vector<CardNotes> cards;
      std::vector<std::vector<CandidateSet>> candidates;
      std::set<std::string> before, intent, after;
      std::optional<site::SiteStore> stored;
    };
    static std::vector<const Held*>* const held = new std::vector<const Held*>();
    held->push_back(new Held{std::move(tree), std::move(built), std::move(workers), std::move(useLinesOfFile),
                             std::move(cardsOfFile), std::move(candidatesOfFile), std::move(before),
                             std::move(intent), std::move(after), std::move(stored)});
    storedAt.clear();
    return summary;
  }
  // What the run holds is freed on the workers' threads: the outlines, the
  // facts and the postings of a large tree are millions of blocks, which
  // took one thread some 0.06 s of an update (Free Pascal's tree).
  built.reset();
  site::RunParallel(entries.size() + workers.size(), workers.size(), [&](std::size_t i) {
    if (i < workers.size()) {
      workers[i].reset();
      return;
    }
    i -= workers.size();
    tree[i].outline = Outline();
    useLinesOfFile[i] = UseLines();
    cardsOfFile[i] = CardNotes();
    std::vector<CandidateSet>().swap(candidatesOfFile[i]);
  });
  return summary;
}

}  // namespace vtx::site
