#include "site/site_html.h"

namespace vtx::embedded {
extern const std::string_view kSiteStyle;
extern const std::string_view kSiteScript;
}  // namespace vtx::embedded

namespace vtx::site {

std::string RelativeLink(std::string_view, std::string_view to) { return std::string(to); }
std::string BreadcrumbHtml(std::string_view, std::string_view siteName, std::string_view) {
  return std::string(siteName);
}
std::string SearchBarHtml(std::string_view, std::string_view) { return {}; }
std::string SiteScriptsHtml(std::string_view) { return {}; }
std::string SiteStyleSheet(std::string_view pageStyleSheet) {
  return std::string(pageStyleSheet) + std::string(embedded::kSiteStyle);
}
std::string_view SiteScript() { return embedded::kSiteScript; }
std::string IndexPageHtml(const IndexFolder&, std::string_view) { return {}; }
std::string DeclarationsPageHtml(std::string_view, std::string_view, std::string_view,
                                 const std::vector<DeclarationUses>&, std::string_view) {
  return {};
}
std::string SearchIndexScript(const std::vector<std::string>&, const std::vector<SearchEntry>&) { return {}; }

}  // namespace vtx::site
