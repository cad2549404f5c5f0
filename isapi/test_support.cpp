/*
 * Gives the tests their fixtures and their expected results: files are written and read as raw
 * bytes, so that "\r\n" and lengths stay exact, and the bodies and header are built by plain
 * concatenation. EnginePage runs the engine's own conversion into a scratch folder and returns the
 * page as a string. ScopedChdir changes the current directory of the whole process, so threads
 * share its effect.
 */
#include "isapi/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "engine/settings.h"
#include "engine/velltext.h"

namespace vtx::isapi::testing {

ScopedChdir::ScopedChdir(const std::string& directory)
    : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(directory);
}

ScopedChdir::~ScopedChdir() {
  // The overload taking an error code is used because an exception must not leave a destructor.
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failed open also sets the stream's fail state, so this one check covers it.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string ExpectedSyntaxBody() {
  return std::string(
             "<HTML><TITLE>Velltext Syntax Error</TITLE><BODY BGCOLOR=\"WHITE\"><H1>Velltext "
             "converter 2.2 </H1>You must use the pascal source file as the first parameter!"
             "<BR>e.g. &lt;A HREF=\"/scripts/vtxisapi.dll?test.pas\"&gt;<BR>For more "
             "information look at the <A HREF=\"") +
         std::string(kHomePageUrl) + "\">Velltext homepage</A>.</BODY></HTML>";
}

std::string ExpectedIoBody(std::string_view escapedName) {
  return std::string(
             "<HTML><TITLE>Velltext I/O Error</TITLE><BODY BGCOLOR=\"WHITE\"><H1>Velltext "
             "converter</H1>The specified file cannot be opened! (") +
         std::string(escapedName) + ")<BR><BR>For more information look at the <A HREF=\"" +
         std::string(kHomePageUrl) + "\">Velltext homepage</A>.</BODY></HTML>";
}

std::string ExpectedHeader(std::size_t length) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(length) + "\r\nContent:\r\n\r\n";
}

std::string EnginePage(const std::string& file, std::string_view title) {
  TempDir scratch;
  TextInput input;
  TextOutput output;
  if (input.Open(file) || output.Open(scratch / "page.htm")) {
    throw std::runtime_error("cannot convert " + file);
  }
  bool stop = false;
  ConvertTextFile(output, input, nullptr, title, stop);
  // Closed before ReadFile opens the same page by its path.
  output.Close();
  input.Close();
  return ReadFile(scratch / "page.htm");
}

// Adds three lines around the procedures: SampleSource(1, 2) gives five, with P1_0 and P1_1
// between "interface" and "end.". Each procedure holds <, > and &, which HTML must escape.
std::string SampleSource(int seed, int lines) {
  std::string source = "unit Sample" + std::to_string(seed) + ";\r\ninterface\r\n";
  for (int i = 0; i < lines; ++i) {
    source += "procedure P" + std::to_string(seed) + "_" + std::to_string(i) +
              "; { file " + std::to_string(seed) + " } begin Write('x<" + std::to_string(i) +
              ">&'); end;\r\n";
  }
  source += "end.\r\n";
  return source;
}

}  // namespace vtx::isapi::testing
