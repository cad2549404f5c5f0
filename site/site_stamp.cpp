/*
 * Reduces the settings and sources of a site to one short text, and tells from it whether the site
 * of an earlier run still stands. StampOf gathers them into a string and hashes it; StampFileText
 * puts the run's refusals behind that stamp. UnchangedSite reads such a file back, compares its
 * beginning, parses the refusals that follow, and then turns to the site's own files.
 */
#include "site/site_stamp.h"


#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>

#include "engine/os/files.h"
#include "engine/paths.h"
#include "engine/settings.h"
#include "engine/text_file.h"
#include "site/site_files.h"
#include "site/site_store.h"

namespace vtx::site {

namespace {

// 64-bit FNV-1a. The seed is a parameter so that one text can give two different hashes. The cast
// matters: where char is signed, a byte from 0x80 up would otherwise change the upper bits too.
std::uint64_t Fnv1a(std::string_view text, std::uint64_t seed) {
  std::uint64_t hash = seed;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string StampOf(const std::vector<SiteEntry>& entries, const SiteSettings& settings) {
  std::string text = "velltext ";
  text += kVersion;
  text += '\n';
  const Html5Options& o = settings.html5;
  for (const std::string_view part :
       {std::string_view(settings.name), std::string_view(o.cssUrl), std::string_view(settings.encoding.forced),
        std::string_view(settings.encoding.legacy)}) {
    // The NUL ends each part: without it, the name "ab" with the URL "c" would read the same as
    // "a" with "bc".
    text += part;
    text += '\0';
  }
  text += std::to_string(o.header) + std::to_string(o.footer) + std::to_string(static_cast<int>(o.theme)) + ' ' +
          std::to_string(o.tabSize) + '\n';
  // What the tree is read for; nothing without a target, so that the stamps
  // of sites made without one stay as they were.
  const SiteTarget& target = settings.target;
  if (settings.mode) text += "mode " + std::to_string(static_cast<int>(*settings.mode)) + '\n';
  if (target.target || !target.unitPaths.empty()) {
    text += "target ";
    text += target.target ? target.target->name : std::string();
    // (A NUL apart, so that -dAB and -dA -dB differ.)
    for (const std::string& define : target.defines) text += std::string("\0-d", 3) + define;
    for (const std::string& path : target.unitPaths) text += std::string("\0-u", 3) + path;
    text += '\n';
  }
  if (settings.search != SearchMode::kFull) text += "search " + std::to_string(static_cast<int>(settings.search)) + '\n';
  // The order of the entries counts: the same sources in another order make another stamp.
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
  // The newline after the count closes the stamp, so that the prefix test in UnchangedSite does
  // not take a stamp ending in 12 for one ending in 120.
  return "# velltext site stamp 1\n" + std::string(hex) + " " + std::to_string(entries.size()) + "\n";
}

namespace {

constexpr std::string_view kRefused = "refused ";

}  // namespace

std::string StampFileText(const std::string& stamp, const std::vector<Refusal>& refusals) {
  std::string text = stamp;
  for (const Refusal& refusal : refusals) {
    // A tab between, one line each: a name that holds either makes a stamp
    // the next run does not read, which then only makes the site again.
    text += kRefused;
    text += refusal.source;
    text += '\t';
    text += refusal.message;
    text += '\n';
  }
  return text;
}

std::optional<std::set<std::string>> UnchangedSite(const std::string& top, const std::string& stampPath,
                                         const std::string& stamp, std::vector<Refusal>& refusals,
                                         std::size_t threads) {
  std::string old;
  {
    TextInput input;
    std::string_view line;
    // Open gives a true value on failure, so without a readable stamp file the site counts as
    // changed.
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
  if (!old.starts_with(stamp)) return std::nullopt;
  refusals.clear();
  for (std::string_view rest = std::string_view(old).substr(stamp.size()); !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    const std::size_t tab = line.find('\t');
    if (!line.starts_with(kRefused) || tab == std::string_view::npos) return std::nullopt;
    // In "refused a.pas", a tab and "binary", the tab is at 13, so the source is the 13 - 8 = 5
    // characters from 8 on. The prefix holds no tab, so the difference cannot wrap; further tabs
    // stay in the message.
    refusals.push_back({std::string(line.substr(kRefused.size(), tab - kRefused.size())), std::string(line.substr(tab + 1))});
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::set<std::string> files = site::ReadManifest(top);
  if (files.empty()) return std::nullopt;
  // Comes last because it removes files: a site that failed an earlier test is left as it is.
  if (!SweepSite(top, files, StoreFolders(top), threads)) return std::nullopt;
  return files;
}

}  // namespace vtx::site
