// The folder the loaded module serves, and the opener its binding hands to
// the request logic. One file per platform, built into the module only: on
// POSIX systems the current directory (vtxisapi-host's --root), on Windows
// the folder that holds the module file, as IIS deploys an extension (its
// worker process's current directory is the server's own folder).
//
// The Windows module resolves its folder once, on its first request, from
// any thread; afterwards nothing changes. Openers report failure by null.
#pragma once

#include <memory>
#include <string>

#include "isapi/source_file.h"

namespace vtx::isapi {

// Opens name below the module's serving folder by the rules of
// OpenConfinedSource. Null when it cannot be opened, and for every name
// when the folder cannot be told or opened.
std::unique_ptr<SourceFile> OpenServedSource(const std::string& name);

}  // namespace vtx::isapi
