#include "site/site_index.h"

#include "site/site_tables.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "engine/paths.h"

namespace vtx::site {

namespace {

constexpr std::string_view kSourceExtensions[] = {".pas", ".pp", ".dpr", ".dpk", ".lpr", ".inc"};

// Sorts list as std::sort would, with equal hashes in the order they were
// added: by the high bits of the hash into buckets first (the hashes are
// spread evenly), then within each bucket, which holds one or two.
void SortNames(NameList& list) {
  if (list.size() < 2) return;
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < list.size()) ++bits;
  std::vector<std::uint32_t> start((std::size_t{1} << bits) + 1, 0);
  for (const NameEntry& entry : list) ++start[(entry.hash >> (64 - bits)) + 1];
  for (std::size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
  NameList sorted(list.size());
  std::vector<std::uint32_t> at(start.begin(), start.end() - 1);
  for (const NameEntry& entry : list) sorted[at[entry.hash >> (64 - bits)]++] = entry;
  for (std::size_t b = 0; b + 1 < start.size(); ++b) {
    // Insertion sort: stable, and the buckets are short.
    for (std::uint32_t i = start[b] + 1; i < start[b + 1]; ++i) {
      NameEntry entry = sorted[i];
      std::uint32_t j = i;
      for (; j > start[b] && entry < sorted[j - 1]; --j) sorted[j] = sorted[j - 1];
      sorted[j] = entry;
    }
  }
  list = std::move(sorted);
}

// The folder part of a tree path ("" at the top) and its file-name part.
std::string_view FolderOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}
std::string_view NameOf(std::string_view path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The extension of a file name with its dot, or empty.
std::string_view ExtensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view{} : name.substr(dot);
}

bool IsSourceExtension(std::string_view extension) {
  for (std::string_view known : kSourceExtensions) {
    if (EqualsIgnoringAsciiCase(extension, known)) return true;
  }
  return false;
}

}  // namespace

// folder joined with a relative path written in a source ("..\x\y.pas",
// "./z.inc"): backslashes are separators, "." and ".." are applied. False
// for an absolute path or one that climbs above the top of the tree.
bool JoinRelative(std::string_view folder, std::string_view relative, std::string& out) {
  out.assign(folder);
  if (relative.empty() || relative.front() == '/' || relative.front() == '\\' ||
      relative.find(':') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (out.empty()) return false;
      std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
      continue;
    }
    if (!out.empty()) out += '/';
    out += part;
  }
  return !out.empty();
}

// The threads that build one index: started once, given one loop over
// items after another. ForEach runs task(worker, item) for every item below
// count, worker 0 being the calling thread, and returns when all are done.
// Items are handed out a few at a time, so that one large file does not
// hold the others back, and spread over the range, so that the threads
// fill pages far apart (neighbours would wait on each other's page
// faults). Each item is one task's alone, so what the tasks write does not
// depend on the threads. When a thread cannot be started the others do
// its share; the first exception a task throws is thrown from ForEach.
class Team {
 public:
  explicit Team(std::size_t workers) : barrier_(static_cast<std::ptrdiff_t>(std::max<std::size_t>(workers, 1))) {
    const std::size_t wanted = std::max<std::size_t>(workers, 1);
    threads_.reserve(wanted - 1);
    try {
      for (std::size_t worker = 1; worker < wanted; ++worker) {
        threads_.emplace_back([this, worker] { Serve(worker); });
      }
    } catch (const std::system_error&) {
      // Fewer threads: the ones running take the rest.
    }
    for (std::size_t missing = threads_.size() + 1; missing < wanted; ++missing) barrier_.arrive_and_drop();
  }
  ~Team() {
    stop_ = true;
    barrier_.arrive_and_wait();
  }
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  std::size_t workers() const { return threads_.size() + 1; }

  template <typename Task>
  void ForEach(std::uint32_t count, const Task& task) {
    if (threads_.empty()) {
      for (std::uint32_t item = 0; item < count; ++item) task(std::size_t{0}, item);
      return;
    }
    const std::uint32_t runs = (count + kRun - 1) / kRun;
    stripeRuns_ = (runs + kStripes - 1) / kStripes;
    handouts_ = stripeRuns_ * kStripes;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    job_ = [&task](std::size_t worker, std::uint32_t item) { task(worker, item); };
    barrier_.arrive_and_wait();  // the others start
    Work(0);
    barrier_.arrive_and_wait();  // and are done
    job_ = nullptr;
    if (failed_) std::rethrow_exception(std::exchange(failed_, nullptr));
  }

 private:
  static constexpr std::uint32_t kRun = 4;
  static constexpr std::uint32_t kStripes = 16;

  void Serve(std::size_t worker) {
    for (;;) {
      barrier_.arrive_and_wait();
      if (stop_) return;
      Work(worker);
      barrier_.arrive_and_wait();
    }
  }

  void Work(std::size_t worker) {
    try {
      for (;;) {
        std::uint32_t handout = next_.fetch_add(1, std::memory_order_relaxed);
        if (handout >= handouts_) break;
        std::uint32_t begin = (handout % kStripes * stripeRuns_ + handout / kStripes) * kRun;
        if (begin >= count_) continue;
        std::uint32_t end = std::min(count_, begin + kRun);
        for (std::uint32_t item = begin; item < end; ++item) job_(worker, item);
      }
    } catch (...) {
      next_.store(handouts_, std::memory_order_relaxed);
      std::lock_guard lock(failedMutex_);
      if (!failed_) failed_ = std::current_exception();
    }
  }

  std::barrier<> barrier_;
  std::vector<std::jthread> threads_;
  // The loop under way: written before the barrier that starts it.
  std::function<void(std::size_t, std::uint32_t)> job_;
  std::uint32_t count_ = 0;
  std::uint32_t stripeRuns_ = 0;
  std::uint32_t handouts_ = 0;
  std::atomic<std::uint32_t> next_{0};
  bool stop_ = false;
  std::mutex failedMutex_;
  std::exception_ptr failed_;
};



// The tree-wide lists first, on this thread; then each file's own part on
// as many threads as the tree is worth: its packed declarations, its uses
// and include targets, its routine pairs; once every include target is
// known, each file's name table. Every file's results go to its own ranges,
// and what is merged is merged in file order, so the index is the same
// whatever the number of threads.
void SiteIndex::Tables::Build() {
  if (target.target) {
    for (const std::string& define : target.defines) {
      std::string widgetSet = WidgetSetOfDefine(define);
      if (!widgetSet.empty()) target.target->widgetSet = std::move(widgetSet);
    }
    DefineTargetSymbols(*target.target, startSymbols);
    for (const std::string& define : target.defines) startSymbols.Define(define);
  }
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  std::size_t wanted = std::min(threads, sources.size() / kFilesPerWorker + 1);
  Team team(wanted);
  std::vector<Worker> workers(team.workers());
  IndexPaths(team);
  const auto fileCount = static_cast<std::uint32_t>(sources.size());

  team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) {
    Worker& worker = workers[w];
    if (worker.filter.empty()) worker.filter.assign(kFilterWords, 0);
    PackFile(f, worker);
    ResolveUses(f, worker);
    ResolveIncludes(f, worker);
  });
  CountIncluders();
  GatherContexts();
  if (target.target) {
    inactive.assign(fileCount, {});
    declOff.assign(declCount, 0);
    includeOff.assign(includeTargets.size(), 0);
    team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) {
      if (files[f].root == f) ReadConditions(f, workers[w]);
    });
  }
  for (Worker& worker : workers) {
    for (const NameEntry& helper : worker.helpers) {
      if (!Off(helper.file)) helpers.push_back(helper);
    }
  }
  std::sort(helpers.begin(), helpers.end());
  team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) {
    if (files[f].root != f) return;
    PairRoutines(f, workers[w]);
    FindImplicitUnits(f);
  });

  // The name filter is merged a range of words per item, beside the counting.
  constexpr std::uint32_t kFilterRuns = 64;
  nameFilter.assign(kFilterWords, 0);
  team.ForEach(kFilterRuns + fileCount, [&](std::size_t w, std::uint32_t item) {
    if (item >= kFilterRuns) return CountSlots(item - kFilterRuns, workers[w]);
    const std::size_t begin = kFilterWords / kFilterRuns * item, end = begin + kFilterWords / kFilterRuns;
    for (const Worker& worker : workers) {
      if (worker.filter.empty()) continue;
      for (std::size_t i = begin; i < end; ++i) nameFilter[i] |= worker.filter[i];
    }
  });
  std::uint64_t total = 0;
  for (FileInfo& file : files) {
    file.slotBase = total;
    total += file.slotCount;
  }
  slots = std::make_unique_for_overwrite<Slot[]>(total);
  team.ForEach(fileCount, [&](std::size_t w, std::uint32_t f) { FillTable(f, workers[w]); });

  // What the tables found of forward class declarations, in the order one
  // pass over the files would have found it: the first stays.
  std::vector<FullTypeFound> found;
  for (Worker& worker : workers) found.insert(found.end(), worker.fullTypes.begin(), worker.fullTypes.end());
  std::stable_sort(found.begin(), found.end(),
                   [](const FullTypeFound& a, const FullTypeFound& b) { return a.file < b.file; });
  fullType.reserve(found.size());
  for (const FullTypeFound& entry : found) fullType.emplace(entry.key, entry.full);
}

// The folder's number, with those of the folders above it numbered first
// when they are new. ids holds the numbers by hash of the folder's name,
// open-addressed; names[id] is each folder's name.
std::uint32_t SiteIndex::Tables::FolderId(std::string_view folder, std::size_t hash, FolderIds& ids) {
  const std::size_t mask = ids.slots.size() - 1;
  std::size_t i = hash & mask;
  for (; ids.slots[i].id != kNoIndex; i = (i + 1) & mask) {
    if (ids.slots[i].hash == hash && ids.names[ids.slots[i].id] == folder) return ids.slots[i].id;
  }
  Folder entry;
  if (!folder.empty()) {
    std::string_view parent = FolderOf(folder);
    entry.parent = FolderId(parent, std::hash<std::string_view>{}(parent), ids);
    entry.depth = folders[entry.parent].depth + 1;
    // The parent may have taken the free slot found above.
    while (ids.slots[i].id != kNoIndex) i = (i + 1) & mask;
  }
  auto id = static_cast<std::uint32_t>(folders.size());
  folders.push_back(entry);
  ids.names.push_back(folder);
  ids.slots[i] = {hash, id};
  return id;
}

// The tree-wide part: each file's folder and first numbers, and the lists
// by path, file name and unit name. What each file adds is worked out in
// parallel; numbering the folders and summing up is all that is left to
// one thread. The folder names are views of the sources' paths, which
// outlive the index.
void SiteIndex::Tables::IndexPaths(Team& team) {
  struct Facts {
    std::uint64_t path;
    std::uint64_t name;
    std::uint64_t stem;  // of a unit file; 0 for any other
    std::size_t folderHash;
    std::string_view folder;
    std::uint32_t decls, uses, includes;
    std::uint32_t levels;  // folders on the way to the top, the top included
    bool unit, exports;
  };
  const auto fileCount = static_cast<std::uint32_t>(sources.size());
  std::vector<Facts> facts(fileCount);
  team.ForEach(fileCount, [&](std::size_t, std::uint32_t f) {
    const SiteSource& source = sources[f];
    Facts& out = facts[f];
    std::string_view name = NameOf(source.path);
    std::string_view extension = ExtensionOf(name);
    out.path = FoldHash(source.path);
    out.name = FoldHash(name);
    out.unit = !source.outline.name.empty() && IsSourceExtension(extension) && !EqualsIgnoringAsciiCase(extension, ".inc");
    // A unit is found by the name it declares (qt45.pas declares qt4); a
    // program, library or package by its file's name.
    out.stem = !out.unit                                 ? 0
               : source.outline.kind == DeclKind::kUnit ? FoldHash(source.outline.name)
                                                        : FoldHash(name.substr(0, name.size() - extension.size()));
    out.folder = FolderOf(source.path);
    out.folderHash = std::hash<std::string_view>{}(out.folder);
    out.levels = static_cast<std::uint32_t>(std::count(out.folder.begin(), out.folder.end(), '/')) + 2;
    out.decls = static_cast<std::uint32_t>(source.outline.declarations.size());
    out.uses = static_cast<std::uint32_t>(source.outline.uses.size());
    out.includes = static_cast<std::uint32_t>(source.outline.includes.size());
    out.exports = !source.outline.scopes.empty() && source.outline.scopes[0].kind == ScopeKind::kInterface;
  });

  FolderIds folderIds;
  std::size_t tableSize = 64;
  while (tableSize < std::size_t{fileCount} * 2) tableSize *= 2;  // a folder a file, as a start
  folderIds.slots.assign(tableSize, {0, kNoIndex});
  files.resize(fileCount);
  declBase.resize(fileCount);
  paths.resize(fileCount);
  fileNames.resize(fileCount);
  unitFiles.reserve(fileCount);
  std::uint32_t decls = 0, usesCount = 0, includeCount = 0;
  for (std::uint32_t f = 0; f < fileCount; ++f) {
    const Facts& fact = facts[f];
    FileInfo& info = files[f];
    // At most half full, whatever folders this file's path adds.
    if ((folders.size() + fact.levels) * 2 > tableSize) {
      while ((folders.size() + fact.levels) * 2 > tableSize) tableSize *= 2;
      folderIds.slots.assign(tableSize, {0, kNoIndex});
      for (std::uint32_t id = 0; id < folderIds.names.size(); ++id) {
        std::size_t hash = std::hash<std::string_view>{}(folderIds.names[id]);
        std::size_t i = hash & (tableSize - 1);
        while (folderIds.slots[i].id != kNoIndex) i = (i + 1) & (tableSize - 1);
        folderIds.slots[i] = {hash, id};
      }
    }
    info.folder = FolderId(fact.folder, fact.folderHash, folderIds);
    declBase[f] = decls;
    info.usesBase = usesCount;
    info.includeBase = includeCount;
    decls += fact.decls;
    usesCount += fact.uses;
    includeCount += fact.includes;
    info.exports = fact.exports;
    paths[f] = {fact.path, f};
    fileNames[f] = {fact.name, f};
    if (fact.unit) unitFiles.push_back({fact.stem, f});
  }
  SortNames(paths);
  SortNames(fileNames);
  SortNames(unitFiles);
  declCount = decls;
  declInfo = std::make_unique_for_overwrite<DeclInfo[]>(declCount);
  partner = std::make_unique_for_overwrite<std::uint32_t[]>(declCount);
  nextOverload = std::make_unique_for_overwrite<std::uint32_t[]>(declCount);
  alternative = std::make_unique_for_overwrite<std::uint8_t[]>(declCount);
  usesTargets.assign(usesCount, kNoIndex);
  includeTargets.assign(includeCount, kNoIndex);
}

// The packed declarations of one file, with its heading, whether it has
// routines, and its names in the worker's filter; its partners all unset.
void SiteIndex::Tables::PackFile(std::uint32_t f, Worker& worker) {
  const std::vector<Declaration>& decls = sources[f].outline.declarations;
  FileInfo& file = files[f];
  DeclInfo* out = declInfo.get() + declBase[f];
  std::uint64_t* filter = worker.filter.data();
  bool hasRoutines = false;
  for (std::uint32_t d = 0; d < decls.size(); ++d) {
    const Declaration& decl = decls[d];
    DeclInfo& packed = out[d];
    packed.hash = FoldHash(decl.name);
    packed.scope = decl.scope;
    packed.membersField = decl.members < DeclInfo::kNoMembers ? decl.members : DeclInfo::kNoMembers;
    packed.kindField = static_cast<std::uint32_t>(decl.kind);
    packed.qualified = !decl.qualifier.empty() && IsRoutineKind(decl.kind);  // (a helper's names its extended type)
    packed.body = decl.body;
    std::uint64_t bit = Mix64(packed.hash) >> (64 - kFilterBits);
    filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
    if (file.heading == kNoIndex && IsHeading(decl.kind) && decl.scope == 0) file.heading = d;
    if (IsStructured(decl.kind) && !decl.qualifier.empty() && decl.members != kNoIndex) {
      std::string_view extended = decl.qualifier;
      const std::size_t dot = extended.rfind('.');
      if (dot != std::string_view::npos) extended.remove_prefix(dot + 1);
      worker.helpers.push_back({FoldHash(extended), declBase[f] + d});
    }
    hasRoutines = hasRoutines || IsRoutineKind(decl.kind);
  }
  file.hasRoutines = hasRoutines;
  std::fill_n(partner.get() + declBase[f], decls.size(), kNoIndex);
  std::fill_n(nextOverload.get() + declBase[f], decls.size(), kNoIndex);
  std::fill_n(alternative.get() + declBase[f], decls.size(), std::uint8_t{0});
}

// The exact path first, else the first in path order of those equal but
// for letter case; kNoIndex when that one is except.
std::uint32_t SiteIndex::Tables::FindPath(std::string_view path, std::uint32_t except) const {
  std::span<const NameEntry> candidates = Named(paths, FoldHash(path));
  for (const NameEntry& entry : candidates) {
    if (sources[entry.file].path == path) return entry.file == except ? kNoIndex : entry.file;
  }
  std::uint32_t best = kNoIndex;
  for (const NameEntry& entry : candidates) {
    const std::string& candidate = sources[entry.file].path;
    if (EqualsIgnoringAsciiCase(candidate, path) && (best == kNoIndex || candidate < sources[best].path)) best = entry.file;
  }
  return best == except ? kNoIndex : best;
}

std::uint32_t SiteIndex::Tables::Distance(std::uint32_t a, std::uint32_t b) const {
  std::uint32_t steps = 0;
  while (folders[a].depth > folders[b].depth) a = folders[a].parent, ++steps;
  while (folders[b].depth > folders[a].depth) b = folders[b].parent, ++steps;
  while (a != b) a = folders[a].parent, b = folders[b].parent, steps += 2;
  return steps;
}

std::uint32_t SiteIndex::Tables::Nearest(std::span<const NameEntry> candidates, std::span<const NameEntry> more,
                                         std::uint32_t folder, std::uint32_t except) const {
  std::uint32_t best = kNoIndex;
  std::uint32_t bestDistance = 0;
  for (std::span<const NameEntry> list : {candidates, more}) {
    for (const NameEntry& entry : list) {
      std::uint32_t candidate = entry.file;
      if (candidate == except) continue;
      std::uint32_t distance = Distance(folder, files[candidate].folder);
      if (best == kNoIndex || distance < bestDistance ||
          (distance == bestDistance && sources[candidate].path < sources[best].path)) {
        best = candidate;
        bestDistance = distance;
      }
    }
  }
  return best;
}

std::uint32_t SiteIndex::Tables::UnitFile(std::string_view name, std::uint32_t file) const {
  std::uint32_t folder = file < files.size() ? files[file].folder : 0;
  return Preferred(Named(unitFiles, FoldHash(name)), {}, folder, file);
}

void SiteIndex::Tables::ResolveUses(std::uint32_t f, Worker& worker) {
  const std::vector<UsesEntry>& uses = sources[f].outline.uses;
  std::string_view folder = FolderOf(sources[f].path);
  for (std::size_t e = 0; e < uses.size(); ++e) {
    std::uint32_t target = kNoIndex;
    if (!uses[e].inPath.empty() && JoinRelative(folder, uses[e].inPath, worker.path)) {
      target = FindPath(worker.path, f);
    }
    if (target == kNoIndex) target = UnitFile(uses[e].name, f);
    usesTargets[files[f].usesBase + e] = target;
  }
}

void SiteIndex::Tables::ResolveIncludes(std::uint32_t f, Worker& worker) {
  const std::vector<IncludeEntry>& includes = sources[f].outline.includes;
  std::string_view folder = FolderOf(sources[f].path);
  std::string& path = worker.path;
  for (std::size_t e = 0; e < includes.size(); ++e) {
    std::string_view name = includes[e].name;
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    std::string_view fileName = NameOf(name);
    bool bare = ExtensionOf(fileName).empty();
    std::uint32_t target = kNoIndex;
    if (!fileName.empty() && JoinRelative(folder, name, path)) {
      target = FindPath(path, f);
      if (target == kNoIndex && bare) {
        path += ".inc";
        target = FindPath(path, f);
      }
    }
    if (target == kNoIndex && !fileName.empty()) {
      std::uint64_t hash = FoldHash(fileName);
      target = Preferred(Named(fileNames, hash),
                       bare ? Named(fileNames, FoldHashFrom(hash, ".inc")) : std::span<const NameEntry>{},
                       files[f].folder, f);
    }
    includeTargets[files[f].includeBase + e] = target;
  }
}

void SiteIndex::Tables::FindImplicitUnits(std::uint32_t root) {
  const Outline& o = outline(root);
  if (o.scopes.empty()) return;
  if (!EqualsIgnoringAsciiCase(o.name, "system")) files[root].system = UnitFile("system", root);
  const bool objpasMode = o.mode == "objfpc" || o.mode == "delphi" || o.mode == "delphiunicode";
  if (objpasMode && !EqualsIgnoringAsciiCase(o.name, "objpas")) files[root].objpas = UnitFile("objpas", root);
}

// Each include file's first includer, in path order, and where its first
// directive for it stands.
void SiteIndex::Tables::CountIncluders() {
  for (std::uint32_t f = 0; f < sources.size(); ++f) {
    const std::vector<IncludeEntry>& includes = sources[f].outline.includes;
    for (std::size_t e = 0; e < includes.size(); ++e) {
      std::uint32_t target = includeTargets[files[f].includeBase + e];
      if (target == kNoIndex || files[target].includer != kNoIndex) continue;
      files[target].includer = f;
      files[target].includerScope = includes[e].scope;
    }
  }
}

// Each file's root and its place in the root's context: the files reached
// from the root through the directives of files that are their first
// includers, each once, in the order a reading of the root meets them. A
// chain of includers that goes round, or deeper than a reading follows,
// makes a file its own root, so every file is in exactly one context.
void SiteIndex::Tables::GatherContexts() {
  const auto count = static_cast<std::uint32_t>(sources.size());
  for (std::uint32_t f = 0; f < count; ++f) {
    std::uint32_t at = f;
    int hops = 0;
    while (files[at].includer != kNoIndex && hops < kMaxIncludeNesting) at = files[at].includer, ++hops;
    files[f].root = files[at].includer == kNoIndex ? at : f;
  }
  contextStart.assign(count + 1, 0);
  contextFiles.clear();
  contextFiles.reserve(count);
  std::vector<std::uint32_t> placed(count, kNoIndex);
  struct Step {
    std::uint32_t file;
    std::size_t next;  // the include entry to look at next
  };
  std::vector<Step> stack;
  for (std::uint32_t r = 0; r < count; ++r) {
    contextStart[r] = static_cast<std::uint32_t>(contextFiles.size());
    if (files[r].root != r) continue;
    std::uint32_t ordinal = 0;
    placed[r] = r;
    files[r].ordinal = ordinal++;
    contextFiles.push_back(r);
    stack.assign(1, {r, 0});
    while (!stack.empty()) {
      Step& step = stack.back();
      const std::vector<IncludeEntry>& includes = sources[step.file].outline.includes;
      if (step.next == includes.size()) {
        stack.pop_back();
        continue;
      }
      const std::uint32_t target = includeTargets[files[step.file].includeBase + step.next++];
      if (target == kNoIndex || placed[target] == r || files[target].includer != step.file ||
          files[target].root != r) {
        continue;
      }
      placed[target] = r;
      files[target].ordinal = ordinal++;
      contextFiles.push_back(target);
      stack.push_back({target, 0});
    }
  }
  contextStart[count] = static_cast<std::uint32_t>(contextFiles.size());
}

// Emits what a file's table holds, as (scope, site-wide declaration
// number): the file's own declarations in the order they stand, and where
// a directive includes a file, that file's top-level declarations in its
// place, under the scope the directive stands in, as a compiler reads
// them. source is the file (nesting 0) or one of the files it includes;
// scope is where that one's directive stands. A file is entered once per
// walk, at its first directive: a second inclusion would declare its names
// again, and files that include each other would make the walk grow
// exponentially.
template <typename Emit>
void SiteIndex::Tables::Gather(std::uint32_t scope, std::uint32_t source, int nesting, Worker& worker,
                               Emit& emit) const {
  if (nesting == 0) {
    if (worker.entered.size() != sources.size()) worker.entered.assign(sources.size(), 0);
    if (++worker.walk == 0) {
      std::fill(worker.entered.begin(), worker.entered.end(), 0);
      worker.walk = 1;
    }
  }
  worker.entered[source] = worker.walk;
  const Outline& o = outline(source);
  const bool top = nesting > 0;  // only an included file's top level joins the includer's scope
  const DeclInfo* packed = declInfo.get() + declBase[source];
  const auto count = static_cast<std::uint32_t>(o.declarations.size());
  std::size_t include = 0;
  auto includeBefore = [&](const SourcePos* at) {
    while (include < o.includes.size() && (at == nullptr || o.includes[include].at < *at)) {
      const IncludeEntry& entry = o.includes[include];
      const std::uint32_t slot = files[source].includeBase + include;
      const std::uint32_t target = includeOff.empty() || !includeOff[slot] ? includeTargets[slot] : kNoIndex;
      ++include;
      if (target == kNoIndex || worker.entered[target] == worker.walk || nesting >= kMaxIncludeNesting) continue;
      if (top && entry.scope != 0) continue;
      Gather(top ? scope : entry.scope, target, nesting + 1, worker, emit);
    }
  };
  for (std::uint32_t d = 0; d < count; ++d) {
    if (include < o.includes.size()) includeBefore(&o.declarations[d].at);
    if (packed[d].qualified) continue;  // a method body is no name of its scope
    if (Off(declBase[source] + d)) continue;
    if (!top) {
      emit(packed[d].scope, declBase[source] + d);
    } else if (packed[d].scope == 0) {
      emit(scope, declBase[source] + d);
    }
  }
  includeBefore(nullptr);
}

void SiteIndex::Tables::Insert(std::uint32_t file, std::uint32_t scope, std::uint32_t global, Worker& worker) {
  const FileInfo& fileInfo = files[file];
  const DeclInfo& added = declInfo[global];
  const std::uint64_t key = SlotHash(added.hash, scope);
  const auto low = static_cast<std::uint32_t>(key), high = static_cast<std::uint32_t>(key >> 32);
  Slot* table = slots.get() + fileInfo.slotBase;
  for (std::uint32_t i = FirstSlot(high, fileInfo.slotCount);;) {
    Slot& slot = table[i];
    if (slot.decl == kNoIndex) {
      slot = Slot{low, high, global};
      return;
    }
    if (slot.keyLow == low && slot.keyHigh == high) {
      // The first stays; a routine of the file's own joins the overloads
      // after it; a forward class declaration learns where its members are.
      const DeclInfo& existing = declInfo[slot.decl];
      const std::uint32_t own = declBase[file];
      const std::uint32_t ownEnd = file + 1 < declBase.size() ? declBase[file + 1] : static_cast<std::uint32_t>(declCount);
      if (IsRoutineKind(existing.kind()) && IsRoutineKind(added.kind()) && slot.decl - own < ownEnd - own &&
          global - own < ownEnd - own && global != slot.decl) {
        std::uint32_t last = slot.decl;
        for (int hops = 0; nextOverload[last] != kNoIndex && nextOverload[last] != global && hops < 4096; ++hops) {
          last = nextOverload[last];
        }
        if (nextOverload[last] == kNoIndex) nextOverload[last] = global;
        return;
      }
      if (IsStructured(existing.kind()) && existing.members() == kNoIndex && added.kind() == existing.kind() &&
          added.members() != kNoIndex) {
        DeclRef first = RefOf(slot.decl);
        worker.fullTypes.push_back({file, static_cast<std::uint64_t>(first.file) << 32 | first.decl, RefOf(global)});
        return;
      }
      if (slot.decl - own < ownEnd - own && global - own < ownEnd - own && !IsRoutineKind(existing.kind())) {
        // Of two declarations of one name, only one is in any reading that
        // compiles: the one that stands where the other does, or outside it
        // (X = 1; {$ifdef A} X = 2; {$endif}: A is never defined), else
        // neither is sure without a target.
        const Outline& o = outline(file);
        const std::uint32_t first = o.declarations[slot.decl - own].branch;
        const std::uint32_t second = o.declarations[global - own].branch;
        if (BranchHolds(o.branches, second, first) && !BranchHolds(o.branches, first, second)) {
          slot.decl = global;
        } else if (!BranchHolds(o.branches, first, second) && !BranchHolds(o.branches, second, first)) {
          alternative[slot.decl] = 1;
          std::uint32_t last = slot.decl;
          for (int hops = 0; nextOverload[last] != kNoIndex && nextOverload[last] != global && hops < 4096; ++hops) {
            last = nextOverload[last];
          }
          if (nextOverload[last] == kNoIndex) nextOverload[last] = global;
        }
      }
      return;
    }
    if (++i == fileInfo.slotCount) i = 0;
  }
}

// The size of a file's table: 70% full once every name is in.
void SiteIndex::Tables::CountSlots(std::uint32_t f, Worker& worker) {
  std::uint64_t n = 0;
  auto count = [&n](std::uint32_t, std::uint32_t) { ++n; };
  Gather(0, f, 0, worker, count);
  files[f].slotCount = n == 0 ? 0 : static_cast<std::uint32_t>(n + n * 3 / 7 + 1);
}

void SiteIndex::Tables::FillTable(std::uint32_t f, Worker& worker) {
  if (files[f].slotCount == 0) return;
  std::fill_n(slots.get() + files[f].slotBase, files[f].slotCount, Slot{0, 0, kNoIndex});
  auto insert = [this, f, &worker](std::uint32_t scope, std::uint32_t global) { Insert(f, scope, global, worker); };
  Gather(0, f, 0, worker, insert);
}

// Pairs each routine heading of a root's context with its body: a method
// heading of a type with the body whose qualifier names the type, an
// interface heading with the implementation's body, a forward heading with
// the body after it in the same scope. The context's include files are
// read where their directives stand, so a method body in an include file
// pairs with its heading in the unit that includes it. The n-th heading of
// a name goes with the n-th body of it.
void SiteIndex::Tables::PairRoutines(std::uint32_t root, Worker& worker) {
  constexpr std::uint64_t kTypeGroup = 1ull << 63;
  std::vector<RoutineItem>& items = worker.items;
  std::vector<std::pair<std::uint64_t, std::uint32_t>>& typeByPath = worker.typeByPath;
  std::vector<std::uint64_t>& pathHash = worker.pathHash;
  const std::span<const std::uint32_t> context(contextFiles.data() + contextStart[root],
                                               contextStart[root + 1] - contextStart[root]);
  bool hasRoutines = false;
  for (std::uint32_t g : context) hasRoutines = hasRoutines || files[g].hasRoutines;
  if (!hasRoutines) return;
  items.clear();
  typeByPath.clear();

  // Each structured type's dotted path from the outermost type. Owners
  // come before the types nested in them, so one pass builds the paths.
  // The path's hash is kept as the qualifier of a body hashes it; the
  // table holds it with its lowest bit set, so that 0 means "no type".
  for (std::uint32_t g : context) {
    const Outline& o = outline(g);
    const DeclInfo* packed = declInfo.get() + declBase[g];
    const auto count = static_cast<std::uint32_t>(o.declarations.size());
    const auto scopeCount = static_cast<std::uint32_t>(o.scopes.size());
    pathHash.assign(count, 0);
    for (std::uint32_t d = 0; d < count; ++d) {
      if (!IsStructured(packed[d].kind()) || packed[d].members() == kNoIndex || Off(declBase[g] + d)) continue;
      std::uint32_t scope = packed[d].scope;
      std::uint64_t path;
      if (scope < scopeCount && o.scopes[scope].kind == ScopeKind::kMembers) {
        std::uint32_t outer = o.scopes[scope].owner;
        if (outer >= d || pathHash[outer] == 0) continue;  // inside something that is no type
        path = FoldHashFrom(FoldHashFrom(pathHash[outer], "."), o.declarations[d].name);
      } else {
        path = packed[d].hash;
      }
      pathHash[d] = path == 0 ? 1 : path;
      typeByPath.emplace_back(path | 1, declBase[g] + d);
    }
  }
  std::stable_sort(typeByPath.begin(), typeByPath.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto typeOf = [&](std::uint64_t hash) {
    auto found = std::lower_bound(typeByPath.begin(), typeByPath.end(), hash,
                                  [](const auto& entry, std::uint64_t h) { return entry.first < h; });
    return found != typeByPath.end() && found->first == hash ? found->second : kNoIndex;
  };

  const Outline& rootOutline = outline(root);
  std::uint32_t implementation = kNoIndex;
  if (!rootOutline.scopes.empty() && rootOutline.scopes[0].kind == ScopeKind::kInterface) {
    for (std::uint32_t s = 1; s < rootOutline.scopes.size(); ++s) {
      if (rootOutline.scopes[s].kind == ScopeKind::kImplementation && rootOutline.scopes[s].parent == 0) {
        implementation = s;
        break;
      }
    }
  }
  // The file and scope a declaration's scope is read as: an include file's
  // top level is the scope its directive stands in.
  auto placeOf = [&](std::uint32_t g, std::uint32_t scope) {
    while (g != root && scope == 0) {
      scope = files[g].includerScope;
      g = files[g].includer;
    }
    return std::pair{g, scope};
  };

  for (std::uint32_t g : context) {
    if (!files[g].hasRoutines) continue;
    const Outline& o = outline(g);
    const std::vector<Declaration>& decls = o.declarations;
    const DeclInfo* packed = declInfo.get() + declBase[g];
    const auto count = static_cast<std::uint32_t>(decls.size());
    const auto scopeCount = static_cast<std::uint32_t>(o.scopes.size());
    const std::uint64_t fileOrder = static_cast<std::uint64_t>(files[g].ordinal) << 32;
    for (std::uint32_t d = 0; d < count; ++d) {
      const DeclInfo& decl = packed[d];
      if (!IsRoutineKind(decl.kind()) || decl.scope >= scopeCount || Off(declBase[g] + d)) continue;
      const auto [place, placeScope] = placeOf(g, decl.scope);
      RoutineItem item{static_cast<std::uint64_t>(files[place].ordinal) << 32 | placeScope, decl.hash,
                       decl.body != 0, fileOrder | d, declBase[g] + d};
      // A heading's scope as read: an include file of headings may stand
      // inside a class.
      const Outline& placed = outline(place);
      const Scope& scope = placed.scopes[placeScope];
      if (!decl.body) {
        if (decl.qualified) continue;
        if (scope.kind == ScopeKind::kMembers) {
          if (scope.owner >= placed.declarations.size() || !IsStructured(info({place, scope.owner}).kind())) continue;
          item.group = kTypeGroup | (declBase[place] + scope.owner);
        } else if (place == root && placeScope == 0 && rootOutline.scopes[0].kind == ScopeKind::kInterface) {
          if (implementation == kNoIndex) continue;
          item.group = implementation;
        }
      } else if (decl.qualified) {
        // "TOuter.TInner" names the nested type; a longer qualifier (a unit
        // or namespace in front) is tried without its first parts.
        std::string_view qualifier = decls[d].qualifier;
        std::uint32_t type = kNoIndex;
        while (type == kNoIndex && !qualifier.empty()) {
          std::uint64_t h = kFoldHashStart;
          std::size_t pos = 0;
          while (pos < qualifier.size()) {
            if (pos > 0) h = FoldHashFrom(h, ".");
            h = FoldHashFrom(h, NextPart(qualifier, pos));
          }
          type = typeOf(h | 1);
          std::size_t dot = qualifier.find('.');
          if (dot == std::string_view::npos) break;
          qualifier.remove_prefix(dot + 1);
        }
        if (type == kNoIndex) continue;
        item.group = kTypeGroup | type;
      }
      items.push_back(item);
    }
  }

  std::sort(items.begin(), items.end(),
            [](const RoutineItem& a, const RoutineItem& b) { return a.Key() < b.Key(); });
  std::uint32_t* pairs = partner.get();
  for (std::size_t run = 0; run < items.size();) {
    std::size_t end = run;
    while (end < items.size() && items[end].group == items[run].group && items[end].name == items[run].name) ++end;
    std::size_t firstBody = run;
    while (firstBody < end && !items[firstBody].body) ++firstBody;
    for (std::size_t h = run, b = firstBody; h < firstBody && b < end; ++h, ++b) {
      if (items[b].order < items[h].order) continue;
      pairs[items[h].decl] = items[b].decl;
      pairs[items[b].decl] = items[h].decl;
    }
    run = end;
  }
}

SiteIndex::SiteIndex(const std::vector<SiteSource>& sources, const SiteTarget& target)
    : sources_(sources), tables_(std::make_unique<Tables>(sources, target)) {
  tables_->Build();
}

SiteIndex::~SiteIndex() = default;

std::uint32_t SiteIndex::UsesTarget(std::uint32_t file, std::size_t entry) const {
  if (file >= sources_.size() || entry >= sources_[file].outline.uses.size()) return kNoIndex;
  return tables_->usesTargets[tables_->files[file].usesBase + entry];
}

std::uint32_t SiteIndex::IncludeTarget(std::uint32_t file, std::size_t entry) const {
  if (file >= sources_.size() || entry >= sources_[file].outline.includes.size()) return kNoIndex;
  return tables_->includeTargets[tables_->files[file].includeBase + entry];
}

std::uint32_t SiteIndex::Includer(std::uint32_t file) const {
  return file < sources_.size() ? tables_->files[file].includer : kNoIndex;
}

DeclRef SiteIndex::Partner(DeclRef declaration) const {
  if (declaration.file >= sources_.size() ||
      declaration.decl >= sources_[declaration.file].outline.declarations.size()) {
    return {};
  }
  std::uint32_t other = tables_->partner[tables_->declBase[declaration.file] + declaration.decl];
  return other == kNoIndex ? DeclRef{} : tables_->RefOf(other);
}

DeclRef SiteIndex::FullDeclaration(DeclRef declaration) const {
  if (declaration.file >= sources_.size() ||
      declaration.decl >= sources_[declaration.file].outline.declarations.size()) {
    return {};
  }
  const DeclRef full = tables_->Full(declaration);
  return full == declaration ? DeclRef{} : full;
}

std::uint32_t SiteIndex::FindUnit(std::string_view name, std::uint32_t file) const {
  return tables_->UnitFile(name, file < sources_.size() ? file : kNoIndex);
}

}  // namespace vtx::site
