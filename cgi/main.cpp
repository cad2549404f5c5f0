// vtxcgi: converts the Pascal source file named by its first parameter into
// an HTTP response holding the highlighted page (see docs/vtxcgi.md).
#include "cgi/cgi_run.h"
#include "cgi/process.h"

int main(int argc, char** argv) {
  vtx::cgi::PrepareStandardStreams();
  return vtx::cgi::RunCgi(vtx::cgi::ProcessParameters(argc, argv), ".", 1, 2);
}
