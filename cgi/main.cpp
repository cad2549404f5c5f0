// vtxcgi: converts the Pascal source file named by its first parameter into
// an HTTP response holding the highlighted page (see docs/vtxcgi.md).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cgi/cgi_run.h"
#include "cgi/process.h"
#include "engine/served_format.h"

int main(int argc, char** argv) {
  vtx::cgi::PrepareStandardStreams();
  // The page the server's environment asks for; a value that names none is
  // told to the server's log, and the classic page served.
  const char* asked = std::getenv(std::string(vtx::kServedFormatVariable).c_str());
  const std::optional<vtx::ServedFormat> format = vtx::ServedFormatNamed(asked);
  if (!format) {
    std::fprintf(stderr, "vtxcgi: %s=%s names no page (classic or html5); serving the classic page\n",
                 std::string(vtx::kServedFormatVariable).c_str(), asked);
  }
  return vtx::cgi::RunCgi(vtx::cgi::ProcessParameters(argc, argv), ".", 1, 2,
                          format.value_or(vtx::ServedFormat::kClassic));
}
