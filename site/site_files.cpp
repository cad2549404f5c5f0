#include "site/site_files.h"

namespace vtx::site {

std::error_code WriteIfChanged(const std::string&, std::string_view, WriteResult& result) {
  result = WriteResult::kUnchanged;
  return {};
}
std::set<std::string> ReadManifest(const std::string&) { return {}; }
std::error_code WriteManifest(const std::string&, const std::set<std::string>&) { return {}; }
void RemoveStale(const std::string&, const std::set<std::string>&, const std::set<std::string>&,
                 const std::function<void(const std::string&)>&) {}

}  // namespace vtx::site
