// The stamp of a complete site: what the site was made from (the program's
// version, the settings, each source's path, size, time and identity), so
// that a run over an unchanged tree can stop after checking its files.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "site/site_build.h"
#include "site/site_stage.h"

namespace vtx::site {

// The stamp of a site of entries made with settings: the same stamp means
// the same site.
std::string StampOf(const std::vector<SiteEntry>& entries, const SiteSettings& settings);

// A source a run refused for what it holds (a binary file), which an
// unchanged run refuses again without reading it.
struct Refusal {
  std::string source;
  std::string message;
};

// What a stamp file holds: the stamp, then the refusals, one a line.
std::string StampFileText(const std::string& stamp, const std::vector<Refusal>& refusals);

// The files of the site under top (its manifest's) when the stamp of its
// last complete run (in stampPath) is stamp and each file it wrote is
// still there, with that run's refusals in refusals; nullopt otherwise.
// Looks at the files on up to threads threads, and removes what killed
// runs left in the site's folders and the store's (SweepSite).
std::optional<std::set<std::string>> UnchangedSite(const std::string& top, const std::string& stampPath,
                                         const std::string& stamp, std::vector<Refusal>& refusals,
                                         std::size_t threads);

}  // namespace vtx::site
