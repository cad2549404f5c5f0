// The files of a site on disk: writing a file only when its bytes change,
// so that an unchanged page keeps its file and modification time, and the
// manifest of every file the site wrote, so that a later run removes what
// the tree no longer has and nothing that it did not write.
//
// Functions only; safe to call from several threads for different paths.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vtx::site {

// The manifest's name in the site's top folder.
inline constexpr std::string_view kManifestFile = ".velltext-site";
// Where a site keeps the stamp of its last complete run (what it was made
// from), beside the manifest.
inline constexpr std::string_view kStampFile = ".velltext-site-stamp";

enum class WriteResult { kUnchanged, kWritten };

// Makes path hold exactly bytes. When it already does, leaves it alone;
// otherwise writes a temporary file beside it (creating the folders it
// needs) and gives it path's name when complete. On failure returns the
// error, and path is as it was.
std::error_code WriteIfChanged(const std::string& path, std::string_view bytes, WriteResult& result);

// The files (relative to top, "/"-separated) listed in top's manifest;
// empty when there is none.
std::set<std::string> ReadManifest(const std::string& top);

// Writes top's manifest listing files.
std::error_code WriteManifest(const std::string& top, const std::set<std::string>& files);

// Removes what killed runs left in folder: the temporary files WriteIfChanged
// names ".NAME.tmp-PID-N", of processes that are gone (a run going on beside
// this one keeps its own). Never fails; what cannot be removed stays.
void RemoveLeftovers(const std::string& folder);

// RemoveLeftovers of top, of each folder of more and of the folders of
// files (relative to top); and whether every file of files is there, a
// regular file. Looks on up to threads threads, each folder once.
bool SweepSite(const std::string& top, const std::set<std::string>& files, const std::vector<std::string>& more,
               std::size_t threads);

// Removes from top each file of before that is not in after, then each of
// their folders that is left empty (never top itself). A file that cannot
// be removed is passed to onError as a whole message.
void RemoveStale(const std::string& top, const std::set<std::string>& before,
                 const std::set<std::string>& after,
                 const std::function<void(const std::string&)>& onError);

}  // namespace vtx::site
