// libFuzzer target: the stand-in IDE's project parsers (Pascal projects and
// Lazarus .lpi files) on arbitrary text. Each must either give entries or
// throw ProjectError, never crash or hang, and every entry it gives names a
// file (and, for a Pascal project, a unit).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "addin/vtxide/lazarus_project.h"
#include "addin/vtxide/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto entries = vtx::ide::ParseProject(text, "/projects/demo/Demo.dpr");
    if (entries.empty()) std::abort();  // the project's own file always comes first
    for (const auto& entry : entries) {
      if (entry.fileName.empty() || entry.unitName.empty()) std::abort();
    }
  } catch (const vtx::ide::ProjectError&) {
    // Not a project: said, not crashed.
  }
  // The same text as a Lazarus project (.lpi): units with files and names,
  // or ProjectError.
  try {
    for (const auto& entry : vtx::ide::ParseLazarusProject(text, "/projects/demo/demo.lpi")) {
      if (entry.fileName.empty()) std::abort();
    }
    for (const std::string& folder : vtx::ide::LazarusSearchPaths(text, "/projects/demo/demo.lpi")) {
      if (folder.empty()) std::abort();
    }
  } catch (const vtx::ide::ProjectError&) {
  }
  return 0;
}
