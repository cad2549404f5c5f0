// libFuzzer target: the stand-in IDE's project parser on arbitrary text.
// It must either give entries or throw ProjectError, never crash or hang,
// and every entry it gives names a file and a unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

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
  return 0;
}
