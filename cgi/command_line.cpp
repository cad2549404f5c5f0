#include "cgi/command_line.h"

namespace vtx::cgi {
namespace {

constexpr bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// Reads the parameter that starts at or after position and moves position
// past it. Returns an empty text at the end of the line.
std::string NextParameter(std::string_view line, std::size_t& position) {
  for (;;) {
    while (position < line.size() && IsSeparator(line[position])) ++position;
    if (position + 1 < line.size() && line[position] == '"' && line[position + 1] == '"') {
      position += 2;
      continue;
    }
    break;
  }
  std::string parameter;
  while (position < line.size() && !IsSeparator(line[position])) {
    if (line[position] != '"') {
      parameter += line[position++];
      continue;
    }
    ++position;  // a quoted stretch runs to the next quote or the end of the line
    const std::size_t close = line.find('"', position);
    const std::size_t stop = close == std::string_view::npos ? line.size() : close;
    parameter.append(line.substr(position, stop - position));
    position = close == std::string_view::npos ? stop : stop + 1;
  }
  return parameter;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view commandLine) {
  commandLine = commandLine.substr(0, commandLine.find('\0'));
  std::size_t position = 0;
  if (NextParameter(commandLine, position).empty()) return {};  // not even a program name
  std::vector<std::string> parameters;
  for (;;) {
    std::string parameter = NextParameter(commandLine, position);
    if (parameter.empty()) return parameters;
    parameters.push_back(std::move(parameter));
  }
}

std::vector<std::string> ParametersFromArguments(int argc, const char* const* argv) {
  std::vector<std::string> parameters;
  for (int i = 1; i < argc && argv[i] != nullptr && argv[i][0] != '\0'; ++i) {
    parameters.emplace_back(argv[i]);
  }
  return parameters;
}

}  // namespace vtx::cgi
