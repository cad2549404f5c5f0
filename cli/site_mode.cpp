#include "cli/site_mode.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/decode.h"
#include "engine/html5_page.h"
#include "engine/os/files.h"
#include "pascal/pascal_lexer.h"
#include "pascal/pascal_outline.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/text_file.h"
#include "site/site_files.h"
#include "site/site_html.h"
#include "site/site_index.h"

namespace vtx::cli {
namespace {

using site::DeclRef;
using site::SiteIndex;
using site::SiteSource;

// How many places a declaration's list shows before it counts the rest.
constexpr std::size_t kShownUses = 50;

// One source of the site and what became of it.
struct SiteEntry {
  std::string source;     // the path it is read from
  std::string path;       // its path in the tree
  std::string page;       // its page, relative to the top folder
  std::string listPage;   // its declarations page, relative to the top folder
  std::uint64_t size = 0; // bytes of the source
  std::int64_t modified = 0;  // its modification time, in nanoseconds
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  std::string error;      // why it has no page
};

// A use of a declaration: on line (from 1) of file.
struct UseRecord {
  DeclRef target;
  std::uint32_t file = 0;
  std::uint32_t line = 0;
};

// A place shown in a declaration's list.
struct UsePlaceRef {
  std::uint32_t file = 0;
  std::uint32_t line = 0;
};

// What each worker thread keeps from file to file.
struct Worker {
  Worker() : input(kFileBufferSize) {}
  DecodedInput input;
  PascalLexer lexer;
  OutlineScanner scanner;
  std::vector<Token> tokens;
  std::string page;               // the page being made
  std::size_t identifierLinks = 0;
};

bool Interrupted(const std::atomic<bool>* interrupt) {
  return interrupt && interrupt->load(std::memory_order_relaxed);
}

// Runs work(index, worker) for every index below count on the workers'
// threads, showing progress from this one; in the order given by order
// when it is not empty (the largest files first, so that no thread is left
// with a big one at the end). False when interrupted before every index was
// done.
template <class Work>
bool ParallelFor(std::size_t count, std::vector<std::unique_ptr<Worker>>& workers,
                 const std::atomic<bool>* interrupt, SiteReporter& reporter, std::string_view what,
                 const std::vector<std::uint32_t>& order, Work&& work) {
  auto indexAt = [&](std::size_t step) { return order.empty() ? step : std::size_t{order[step]}; };
  const std::size_t threads = std::min(workers.size(), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (Interrupted(interrupt)) return false;
      reporter.Progress(i, count, what);
      work(indexAt(i), *workers.front());
    }
    return true;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  std::atomic<std::size_t> running{threads};
  {
    std::vector<std::jthread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (;;) {
          if (Interrupted(interrupt)) break;
          const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
          if (i >= count) break;
          work(indexAt(i), *workers[t]);
          done.fetch_add(1, std::memory_order_relaxed);
        }
        running.fetch_sub(1, std::memory_order_release);
      });
    }
    while (running.load(std::memory_order_acquire) > 0) {
      reporter.Progress(done.load(std::memory_order_relaxed), count, what);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return done.load() == count;
}

// Gathers a page in memory, so that it can be compared with the one on disk.
class StringSink final : public PartSink {
 public:
  explicit StringSink(std::string& text) : text_(text) {}
  void WritePart(std::string_view part) override { text_.append(part); }

 private:
  std::string& text_;
};

std::string_view FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view NameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether a declaration has an entry in its file's list: parameters and
// locals do not, since their uses are all in the routine they belong to.
bool IsListed(const Outline& outline, std::uint32_t decl) {
  const Declaration& d = outline.declarations[decl];
  return d.scope < outline.scopes.size() && outline.scopes[d.scope].kind != ScopeKind::kRoutine &&
         d.kind != DeclKind::kParameter;
}


std::string ListAnchor(std::uint32_t decl) { return "d" + std::to_string(decl); }

// The links of a page's lines: the scanner reads each line again, in step
// with the page's lexer, and the index says where each name leads.
class SiteLinks final : public LineDecorator {
 public:
  // The page's uses of declarations go to uses, in line order, each place
  // (declaration and line) once.
  SiteLinks(const SiteIndex& index, const std::vector<SiteEntry>& entries, std::uint32_t file,
            Worker& worker, std::vector<UseRecord>& uses)
      : index_(index),
        entries_(entries),
        file_(file),
        outline_(index.sources()[file].outline),
        worker_(worker),
        uses_(uses),
        resolver_(index, file) {
    worker_.scanner.Reset();
  }

  void LinksOf(std::int64_t index, std::string_view line, const std::vector<Token>& tokens,
               std::vector<CodeLink>& links) override {
    // Lines too long to lex whole were read without tokens the first time too.
    for (; scanned_ < index; ++scanned_) worker_.scanner.Line({}, {}, nullptr);
    const auto lineNo = static_cast<std::uint32_t>(index);
    refs_.clear();
    lineUses_ = uses_.size();
    worker_.scanner.Line(line, tokens, &refs_);
    ++scanned_;
    hrefText_.clear();
    pending_.clear();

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
      if (target == kNoIndex) continue;
      Add(outline_.includes[k].at.column, outline_.includes[k].length, PageHref(target), 0, {},
          CodeLink::Kind::kFile);
    }

    for (const Reference& ref : refs_) {
      if (ref.at.column >= line.size()) continue;
      const std::string_view text = line.substr(ref.at.column, ref.length);
      const DeclRef target = resolver_.Resolve(ref, text);
      if (!target.valid()) continue;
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
        if (ref.role == RefRole::kUse && (EqualsIgnoringAsciiCase(text, "self") || EqualsIgnoringAsciiCase(text, "result"))) {
          AddDeclaration(ref, target, CodeLink::Kind::kReference);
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

  // The link from this page to the page of file, made once per file.
  const std::string& PageHref(std::uint32_t file) {
    auto [it, inserted] = pageHrefs_.try_emplace(file);
    if (inserted) {
      it->second = file == file_ ? std::string() : site::RelativeLink(entries_[file_].page, entries_[file].page);
    }
    return it->second;
  }

  // The declaration of file's unit, program, library or package name.
  std::optional<std::uint32_t> Heading(std::uint32_t file) const {
    const Outline& outline = index_.sources()[file].outline;
    if (outline.name.empty()) return std::nullopt;
    for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
      if (outline.declarations[d].kind == outline.kind && outline.declarations[d].scope == 0) return d;
    }
    return std::nullopt;
  }

  // A link over ref to the line of target.
  void AddDeclaration(const Reference& ref, DeclRef target, CodeLink::Kind kind) {
    const Declaration& decl = index_.sources()[target.file].outline.declarations[target.decl];
    Add(ref.at.column, ref.length, PageHref(target.file), decl.at.line + 1, {}, kind);
  }

  const std::string& ListHref() {
    if (listHref_.empty()) listHref_ = site::RelativeLink(entries_[file_].page, entries_[file_].listPage);
    return listHref_;
  }

  // A name used twice on a line is one place.
  void RecordUse(DeclRef target, std::uint32_t line) {
    for (std::size_t i = uses_.size(); i > lineUses_; --i) {
      if (uses_[i - 1].target == target) return;
    }
    uses_.push_back({target, file_, line});
  }

  const SiteIndex& index_;
  const std::vector<SiteEntry>& entries_;
  const std::uint32_t file_;
  const Outline& outline_;
  Worker& worker_;
  std::vector<UseRecord>& uses_;
  std::size_t lineUses_ = 0;  // where this line's uses start in uses_
  site::ReferenceResolver resolver_;
  std::int64_t scanned_ = 0;
  std::size_t nextUses_ = 0;
  std::size_t nextInclude_ = 0;
  std::vector<Reference> refs_;
  std::string hrefText_;  // the addresses of a line's links, one after another
  std::vector<Pending> pending_;
  std::unordered_map<std::uint32_t, std::string> pageHrefs_;
  std::string listHref_;
};

// The first reading: what a source declares and uses.
std::optional<std::string> ReadOutline(Worker& worker, const SiteEntry& entry, const EncodingOptions& encoding,
                                       Outline& outline) {
  if (std::optional<std::string> error = OpenDecoded(worker.input, entry.source, -1, encoding)) return error;
  try {
    worker.lexer.Reset();
    worker.scanner.Reset();
    std::string_view line;
    while (worker.input.ReadLine(line)) {
      worker.tokens.clear();
      if (line.size() > kLongLine) {
        // Lexed only to carry the lexer's state on, as the page does.
        while (!worker.lexer.LexSlice(line, worker.tokens, 1 << 14)) worker.tokens.clear();
        worker.scanner.Line({}, {}, nullptr);
      } else {
        worker.lexer.Lex(line, worker.tokens);
        worker.scanner.Line(line, worker.tokens, nullptr);
      }
    }
  } catch (const IoError& error) {
    worker.input.Close();
    return error.what();
  } catch (const std::exception& error) {
    worker.input.Close();
    return "cannot convert " + QuotedName(entry.source) + ": " + error.what();
  }
  worker.input.Close();
  outline = worker.scanner.Take();
  if (outline.scopes.empty()) outline.scopes.emplace_back();
  return std::nullopt;
}

// Records a file of the site as written; false, after reporting, when it could not be.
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

// A 64-bit FNV-1a hash of text, from seed.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// What a site is made from: the program's version, the settings, and each
// source's path, size, modification time and file identity. The same
// stamp means the same site.
std::string StampOf(const std::vector<SiteEntry>& entries, const SiteSettings& settings) {
  std::string text = "velltext ";
  text += kVersion;
  text += '\n';
  const Html5Options& o = settings.convert.html5;
  for (const std::string_view part :
       {std::string_view(settings.name), std::string_view(o.cssUrl), std::string_view(settings.convert.encoding.forced),
        std::string_view(settings.convert.encoding.legacy)}) {
    text += part;
    text += '\0';
  }
  text += std::to_string(o.header) + std::to_string(o.footer) + std::to_string(static_cast<int>(o.theme)) + ' ' +
          std::to_string(o.tabSize) + '\n';
  for (const SiteEntry& entry : entries) {
    text += entry.source;
    text += '\0';
    text += entry.path;
    text += '\0';
    text += std::to_string(entry.size) + ' ' + std::to_string(entry.modified) + ' ' + std::to_string(entry.inode) +
            ' ' + std::to_string(entry.device) + ' ' + entry.error + '\n';
  }
  char hex[40];
  std::snprintf(hex, sizeof hex, "%016llx%016llx", static_cast<unsigned long long>(Fnv1a(text, 0xcbf29ce484222325ULL)),
                static_cast<unsigned long long>(Fnv1a(text, 0x84222325cbf29ce4ULL)));
  return "# velltext site stamp 1\n" + std::string(hex) + " " + std::to_string(entries.size()) + "\n";
}

// The number of files of the site when the stamp of its last complete run
// is stamp and each file it wrote is still there; nullopt otherwise.
std::optional<std::size_t> UnchangedSite(const std::string& top, const std::string& stampPath,
                                         const std::string& stamp) {
  std::string old;
  {
    TextInput input;
    std::string_view line;
    if (input.Open(stampPath)) return std::nullopt;
    try {
      while (input.ReadLine(line)) {
        old += line;
        old += '\n';
      }
    } catch (const IoError&) {
      return std::nullopt;
    }
  }
  if (old != stamp) return std::nullopt;
  const std::set<std::string> files = site::ReadManifest(top);
  if (files.empty()) return std::nullopt;
  for (const std::string& file : files) {
    os::FileStatus status;
    if (os::StatusOf(JoinDirectory(top, file), false, status) != 0 || status.kind != os::FileKind::kRegular) {
      return std::nullopt;
    }
  }
  return files.size();
}

bool IsReservedPath(std::string_view path) {
  const std::string_view name = NameOf(path);
  return name == "index" || path.starts_with(std::string(site::kAssetFolder) + "/") ||
         path == site::kManifestFile;
}

}  // namespace

SiteSummary BuildSite(const std::vector<SourceFile>& sources, const SiteSettings& settings,
                      SiteReporter& reporter) {
  SiteSummary summary;
  summary.sources = sources.size();
  const std::string& top = settings.outputDir;

  // The tree: each source once, by the path of its page.
  std::vector<SiteEntry> planned;
  {
    std::map<std::string, std::size_t> byPath;
    for (const SourceFile& source : sources) {
      SiteEntry entry;
      entry.source = source.path;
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
      }
      planned.push_back(std::move(entry));
    }
  }

  const unsigned jobs = std::max(1u, settings.jobs);
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned i = 0; i < std::min<std::size_t>(jobs, std::max<std::size_t>(planned.size(), 1)); ++i) {
    workers.push_back(std::make_unique<Worker>());
  }

  // The first reading, in parallel: each file's outline, the largest files
  // first.
  for (SiteEntry& entry : planned) {
    os::FileStatus status;
    if (entry.error.empty() && os::StatusOf(entry.source, true, status) == 0) {
      entry.size = static_cast<std::uint64_t>(status.size);
      entry.modified = status.modified;
      entry.inode = status.inode;
      entry.device = status.device;
    }
  }
  // Nothing to do when the sources, the settings and the program are those
  // of the last complete run, and every file it wrote is still there.
  const std::string stamp = StampOf(planned, settings);
  const std::string stampPath = JoinDirectory(top, std::string(site::kStampFile));
  if (std::optional<std::size_t> files = UnchangedSite(top, stampPath, stamp)) {
    for (const SiteEntry& entry : planned) reporter.PageMade(entry.source, JoinDirectory(top, entry.page));
    summary.pages = planned.size();
    summary.unchanged = *files;
    summary.skipped = true;
    return summary;
  }
  os::RemoveFile(stampPath);  // until this run is complete
  std::vector<std::uint32_t> readOrder(planned.size());
  for (std::uint32_t i = 0; i < readOrder.size(); ++i) readOrder[i] = i;
  std::stable_sort(readOrder.begin(), readOrder.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return planned[a].size > planned[b].size; });
  std::vector<Outline> outlines(planned.size());
  const bool readAll =
      ParallelFor(planned.size(), workers, settings.interrupt, reporter, "reading", readOrder,
                  [&](std::size_t i, Worker& worker) {
                    SiteEntry& entry = planned[i];
                    if (!entry.error.empty()) return;
                    if (std::optional<std::string> error =
                            ReadOutline(worker, entry, settings.convert.encoding, outlines[i])) {
                      entry.error = std::move(*error);
                    }
                  });
  if (!readAll) {
    summary.interrupted = true;
    return summary;
  }

  // Sources that cannot be read have no page and are not part of the tree.
  std::vector<SiteEntry> entries;
  std::vector<SiteSource> tree;
  std::vector<std::string> plannedPages;  // pages of failed sources: an earlier one is kept
  for (std::size_t i = 0; i < planned.size(); ++i) {
    if (!planned[i].error.empty()) {
      reporter.Failed(planned[i].error);
      ++summary.failed;
      plannedPages.push_back(planned[i].page);
      continue;
    }
    tree.push_back({planned[i].path, std::move(outlines[i])});
    entries.push_back(std::move(planned[i]));
  }
  outlines.clear();
  const SiteIndex index(tree);

  std::mutex mutex;
  std::set<std::string> made;
  SiteWriter writer{top, mutex, made, summary};
  const std::set<std::string> before = site::ReadManifest(top);

  // The search index and the folder indexes need only the outlines: they
  // are made on a thread of their own while the pages are written.
  std::vector<std::string> sideFailures;
  std::jthread searchThread([&] {
    std::vector<std::string_view> paths;
    std::vector<site::SearchEntry> found;
    paths.reserve(entries.size());
    for (std::uint32_t f = 0; f < entries.size(); ++f) {
      paths.push_back(entries[f].path);
      const Outline& outline = tree[f].outline;
      for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
        const Declaration& decl = outline.declarations[d];
        // A method body is found through its heading in the type.
        if (!IsListed(outline, d) || decl.kind == DeclKind::kLabel || !decl.qualifier.empty()) continue;
        found.push_back({decl.name, DeclKindName(decl.kind), f, decl.at.line + 1});
      }
    }
    if (std::optional<std::string> error =
            writer.Write(std::string(site::kSearchIndexFile), site::SearchIndexScript(paths, found))) {
      sideFailures.push_back(*error);
    }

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
      const std::string html = site::IndexPageHtml(folder, settings.name, ThemeName(settings.convert.html5.theme));
      if (std::optional<std::string> error = writer.Write(relative, html)) {
        sideFailures.push_back(*error);
      }
    }
  });

  // The second reading: every page with its links, and the uses of
  // declarations each page found.
  std::vector<std::vector<UseRecord>> usesOfFile(entries.size());
  std::vector<std::string> pageErrors(entries.size());
  std::vector<std::uint32_t> bySize(entries.size());
  for (std::uint32_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return entries[a].size > entries[b].size; });
  const bool wroteAll = ParallelFor(
      entries.size(), workers, settings.interrupt, reporter, "writing", bySize, [&](std::size_t i, Worker& worker) {
        const SiteEntry& entry = entries[i];
        if (std::optional<std::string> error = OpenDecoded(worker.input, entry.source, -1, settings.convert.encoding)) {
          pageErrors[i] = std::move(*error);
          return;
        }
        const auto file = static_cast<std::uint32_t>(i);
        SiteLinks links(index, entries, file, worker, usesOfFile[i]);
        const std::string heading = site::BreadcrumbHtml(entry.page, settings.name, NameOf(entry.path));
        const std::string bar = site::SearchBarHtml(entry.page, entry.listPage);
        const std::string scripts = site::SiteScriptsHtml(entry.page);
        Html5Extras extras{heading, bar, scripts, &links};
        Html5Options options = settings.convert.html5;
        if (options.cssUrl.empty()) options.cssUrl = site::RelativeLink(entry.page, site::kStyleSheetFile);
        worker.page.clear();
        worker.page.reserve(std::size_t{1} << 20);
        StringSink sink(worker.page);
        std::optional<InterruptWatch> watch;
        if (settings.interrupt) watch.emplace(*settings.interrupt);
        bool stop = false;
        bool whole = false;
        try {
          whole = WriteHtml5Page(worker.lexer, worker.input, sink, FileNamePart(entry.source), entry.source, stop,
                                 options, watch ? &*watch : nullptr, extras);
        } catch (const IoError& error) {
          pageErrors[i] = error.what();
        } catch (const std::exception& error) {
          pageErrors[i] = "cannot convert " + QuotedName(entry.source) + ": " + error.what();
        }
        worker.input.Close();
        if (!pageErrors[i].empty()) return;
        if (!whole) {
          pageErrors[i] = "interrupted while writing " + QuotedName(JoinDirectory(top, entry.page));
          return;
        }
        if (std::optional<std::string> error = writer.Write(entry.page, worker.page)) pageErrors[i] = *error;
        // A huge page's room is not kept for the small ones after it.
        if (worker.page.capacity() > (std::size_t{8} << 20)) std::string().swap(worker.page);
      });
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
  if (!wroteAll) {
    // Every page written is whole; the old manifest and this run's pages
    // together still name everything the site wrote.
    searchThread.join();
    std::set<std::string> keep = before;
    keep.insert(made.begin(), made.end());
    (void)site::WriteManifest(top, keep);
    summary.interrupted = true;
    return summary;
  }

  // Where each declaration is used, in site order: counted per declaration,
  // then the first places of each gathered in file and line order. Each
  // thread takes a range of declarations and reads every page's uses.
  std::vector<std::uint32_t> firstDecl(tree.size() + 1, 0);  // a file's first number in the site
  for (std::size_t f = 0; f < tree.size(); ++f) {
    firstDecl[f + 1] = firstDecl[f] + static_cast<std::uint32_t>(tree[f].outline.declarations.size());
  }
  for (const std::unique_ptr<Worker>& worker : workers) summary.identifierLinks += worker->identifierLinks;
  const std::uint32_t declCount = firstDecl.back();
  std::vector<std::uint32_t> useCount(declCount, 0);
  std::vector<std::uint32_t> shownFrom(declCount + 1, 0);  // where a declaration's shown places start
  std::vector<UsePlaceRef> shown;
  {
    const std::size_t parts = workers.size();
    auto onEachPart = [&](auto&& work) {
      std::vector<std::jthread> pool;
      for (std::size_t t = 1; t < parts; ++t) pool.emplace_back(work, t);
      work(0);
    };
    auto rangeOf = [&](std::size_t t) {
      return std::pair<std::uint32_t, std::uint32_t>(
          static_cast<std::uint32_t>(std::uint64_t{declCount} * t / parts),
          static_cast<std::uint32_t>(std::uint64_t{declCount} * (t + 1) / parts));
    };
    onEachPart([&](std::size_t t) {
      const auto [from, to] = rangeOf(t);
      for (const std::vector<UseRecord>& fileUses : usesOfFile) {
        for (const UseRecord& use : fileUses) {
          const std::uint32_t id = firstDecl[use.target.file] + use.target.decl;
          if (id >= from && id < to) ++useCount[id];
        }
      }
    });
    for (std::uint32_t id = 0; id < declCount; ++id) {
      shownFrom[id + 1] = shownFrom[id] + std::min<std::uint32_t>(useCount[id], kShownUses);
    }
    shown.resize(shownFrom.back());
    std::vector<std::uint32_t> filled(declCount, 0);
    onEachPart([&](std::size_t t) {
      const auto [from, to] = rangeOf(t);
      for (const std::vector<UseRecord>& fileUses : usesOfFile) {
        for (const UseRecord& use : fileUses) {
          const std::uint32_t id = firstDecl[use.target.file] + use.target.decl;
          if (id >= from && id < to && filled[id] < kShownUses) {
            shown[shownFrom[id] + filled[id]++] = {use.file, use.line};
          }
        }
      }
    });
    std::vector<std::vector<UseRecord>>().swap(usesOfFile);
  }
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

  // The declaration lists, one per source.
  std::vector<std::string> listErrors(entries.size());
  ParallelFor(entries.size(), workers, nullptr, reporter, "listing", bySize, [&](std::size_t i, Worker&) {
    const auto file = static_cast<std::uint32_t>(i);
    const Outline& outline = tree[i].outline;
    std::vector<site::DeclarationUses> list;
    list.reserve(outline.declarations.size());
    for (std::uint32_t d = 0; d < outline.declarations.size(); ++d) {
      if (!IsListed(outline, d)) continue;
      const Declaration& decl = outline.declarations[d];
      site::DeclarationUses item;
      item.name = decl.name;
      item.kind = DeclKindName(decl.kind);
      item.line = decl.at.line + 1;
      item.anchor = ListAnchor(d);
      if (const DeclRef partner = index.Partner({file, d}); partner.valid()) {
        item.partnerPage = entries[partner.file].page;
        item.partnerLine = index.sources()[partner.file].outline.declarations[partner.decl].at.line + 1;
      }
      const std::uint32_t id = firstDecl[file] + d;
      for (std::uint32_t k = shownFrom[id]; k < shownFrom[id + 1]; ++k) {
        item.uses.push_back({entries[shown[k].file].page, entries[shown[k].file].path, shown[k].line});
      }
      item.moreUses = useCount[id] - (shownFrom[id + 1] - shownFrom[id]);
      list.push_back(std::move(item));
    }
    const std::string html =
        site::DeclarationsPageHtml(entries[i].listPage, entries[i].path, entries[i].page, list, settings.name,
                                   ThemeName(settings.convert.html5.theme));
    if (std::optional<std::string> error = writer.Write(entries[i].listPage, html)) listErrors[i] = *error;
  });
  for (const std::string& error : listErrors) {
    if (error.empty()) continue;
    reporter.Failed(error);
    ++summary.failed;
  }

  std::vector<std::string> failures;
  // The search index and the folder indexes, made while the pages were
  // written.
  searchThread.join();
  failures.insert(failures.end(), sideFailures.begin(), sideFailures.end());
  // The shared files.
  const std::pair<std::string_view, std::string> shared[] = {
      {site::kStyleSheetFile, site::SiteStyleSheet(DefaultStyleSheet())},
      {site::kScriptFile, std::string(site::SiteScript())},
  };
  for (const auto& [relative, bytes] : shared) {
    if (std::optional<std::string> error = writer.Write(std::string(relative), bytes)) failures.push_back(*error);
  }
  for (const std::string& error : failures) {
    reporter.Failed(error);
    ++summary.failed;
  }

  // What an earlier run wrote for sources that are gone.
  std::set<std::string> after = made;
  after.insert(plannedPages.begin(), plannedPages.end());
  for (const std::string& page : plannedPages) {
    after.insert(page.substr(0, page.size() - std::string_view(".html").size()) + ".decls.html");
  }
  std::size_t removeErrors = 0;
  site::RemoveStale(top, before, after, [&](const std::string& message) {
    reporter.Failed(message);
    ++removeErrors;
  });
  for (const std::string& old : before) {
    if (!after.contains(old)) ++summary.removed;
  }
  summary.removed -= std::min(summary.removed, removeErrors);
  summary.failed += removeErrors;
  if (const std::error_code ec = site::WriteManifest(top, after)) {
    reporter.Failed(FailureText("write", JoinDirectory(top, std::string(site::kManifestFile)), ec.value()));
    ++summary.failed;
  }
  if (summary.failed == 0) {
    site::WriteResult result = site::WriteResult::kUnchanged;
    if (const std::error_code ec = site::WriteIfChanged(stampPath, stamp, result)) {
      reporter.Failed(FailureText("write", stampPath, ec.value()));
      ++summary.failed;
    }
  }
  return summary;
}

}  // namespace vtx::cli
