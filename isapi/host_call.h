// One call of an extension's HttpExtensionProc on behalf of a request: fills
// the control block, provides the server callbacks and collects what the
// extension writes.
//
// Everything a call touches lives on the calling thread's stack; calls may
// run on several threads at once.
#pragma once

#include <string>

#include "isapi/host_module.h"

namespace vtx::isapi {

struct ExtensionRequest {
  std::string method;
  std::string path;      // the script path, without the query
  std::string query;     // everything after the first "?", undecoded
  std::string protocol;  // e.g. "HTTP/1.1"
  std::string contentType;
  std::string body;
  std::string remoteAddress;
};

struct ExtensionResult {
  DWORD status = HSE_STATUS_ERROR;  // what HttpExtensionProc returned
  DWORD httpStatusCode = 0;         // as the extension left it
  std::string logText;              // lpszLogData up to its first zero byte
  std::string output;               // every byte given to WriteClient, in order
};

// Calls the extension once for request and returns what it produced.
ExtensionResult CallExtension(const ExtensionModule& module, const ExtensionRequest& request);

}  // namespace vtx::isapi
