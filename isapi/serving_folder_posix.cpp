#include "isapi/serving_folder.h"

namespace vtx::isapi {

// The host (or the server) makes the folder to serve the current directory.
std::unique_ptr<SourceFile> OpenServedSource(const std::string& name) { return OpenConfinedSource(name); }

}  // namespace vtx::isapi
