#include "isapi/source_file.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "cgi/confined_open.h"
#include "engine/text_file.h"

namespace vtx::isapi {
namespace {

// Reads through the engine's text-file reader from a descriptor it owns.
class DescriptorSource final : public SourceFile {
 public:
  DescriptorSource(cgi::UniqueFd fd, const std::string& name) : fd_(std::move(fd)) {
    input_.AttachDescriptor(fd_.get(), name);
  }

  bool ReadLine(std::string& line) override { return input_.ReadLine(line); }
  int Descriptor() const override { return fd_.get(); }

 private:
  cgi::UniqueFd fd_;  // outlives the reader, which does not own it
  TextInput input_;
};

// True when some part of name, between "/" separators, is "..". The
// extension refuses these even where they would stay inside; the opener
// refuses the other climbs, and on Windows ".." after "\" as well.
bool HasDotDotPart(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::unique_ptr<SourceFile> OpenConfinedSource(const std::string& name) {
  // Checked before the folder is opened, so a refused name costs no call.
  if (name.empty() || HasDotDotPart(name)) return nullptr;
  std::error_code error;
  const cgi::UniqueFd directory = cgi::OpenServingDirectory(".", error);
  if (!directory) return nullptr;
  return OpenConfinedSourceIn(directory.get(), name);
}

std::unique_ptr<SourceFile> OpenConfinedSourceIn(int folderFd, const std::string& name) {
  if (name.empty() || HasDotDotPart(name)) return nullptr;
  std::error_code error;
  cgi::UniqueFd file = cgi::OpenConfined(folderFd, name, error);
  if (!file) return nullptr;
  return std::make_unique<DescriptorSource>(std::move(file), name);
}

}  // namespace vtx::isapi
