// The part of the site index that follows {$mode} through include files:
// an include file is read in the mode of the unit that includes it, at its
// directive, and a {$mode} in it holds for the rest of that unit.
#include <algorithm>

#include "site/site_tables.h"

namespace vtx::site {

using namespace internal;

// Reads file from mode in root's context, records what that context
// learns of it, and gives the mode it leaves the reading in.
PascalMode SiteIndex::Tables::ReadModes(std::uint32_t root, std::uint32_t file, PascalMode mode, int nesting,
                                        ModeReading& reading) const {
  reading.seen[file] = reading.walk;
  const bool own = files[file].root == root;
  if (own) (*reading.plans)[file].start = mode;
  const Outline& o = outline(file);
  std::size_t m = 0;
  for (std::size_t k = 0; k < o.includes.size(); ++k) {
    const IncludeEntry& entry = o.includes[k];
    for (; m < o.modes.size() && o.modes[m].at < entry.at; ++m) mode = o.modes[m].mode;
    const std::uint32_t slot = files[file].includeBase + k;
    if (!includeOff.empty() && includeOff[slot]) continue;
    const std::uint32_t target = includeTargets[slot];
    if (target == kNoIndex || reading.seen[target] == reading.walk || nesting >= kMaxIncludeNesting) continue;
    const PascalMode before = mode;
    mode = ReadModes(root, target, mode, nesting + 1, reading);
    if (own && ModeNestsComments(mode) != ModeNestsComments(before)) {
      (*reading.plans)[file].switches.push_back({entry.at.line, mode});
    }
  }
  for (; m < o.modes.size(); ++m) mode = o.modes[m].mode;
  return mode;
}

std::vector<SiteIndex::ModePlan> SiteIndex::ModePlans(const std::vector<PascalMode>& startModes) const {
  const Tables& t = *tables_;
  const auto count = static_cast<std::uint32_t>(std::min(sources_.size(), startModes.size()));
  std::vector<ModePlan> plans(sources_.size());
  for (std::uint32_t f = 0; f < count; ++f) plans[f].start = startModes[f];
  Tables::ModeReading reading{&plans, std::vector<std::uint32_t>(sources_.size(), 0), 0};
  for (std::uint32_t r = 0; r < count; ++r) {
    if (t.files[r].root != r) continue;
    ++reading.walk;
    t.ReadModes(r, r, startModes[r], 0, reading);
  }
  return plans;
}

}  // namespace vtx::site
