// One vtxcgi run: the whole answer to one web request, from the parameters
// to the exit code.
//
// The program's main is a thin shell around RunCgi, so tests drive the same
// code with their own directory and descriptors. RunCgi uses the engine's
// module-wide facade and so runs one at a time per process; it owns nothing
// past its return and never closes the descriptors it is given.
#pragma once

#include <string>
#include <vector>

#include "engine/served_format.h"

namespace vtx::cgi {

// Answers one request: writes the HTTP response for the first of parameters
// (a file name resolved inside workingDirectory) to responseFd, the classic
// page or the html5 one as format says. Returns 0 when the response was
// written whole, the error pages included, or when the fallback notice for
// an unusable responseFd was written; returns 1 after a failed read, write
// or close, which is reported in one line on errorFd.
int RunCgi(const std::vector<std::string>& parameters, const std::string& workingDirectory,
           int responseFd, int errorFd, ServedFormat format = ServedFormat::kClassic);

}  // namespace vtx::cgi
