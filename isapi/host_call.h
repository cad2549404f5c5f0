// One call of an extension's HttpExtensionProc on behalf of a request: fills
// the control block, provides the server callbacks and passes what the
// extension writes on to the request's sink as it comes.
//
// Everything a call touches lives on the calling thread's stack or in the
// sink; calls may run on several threads at once, each with its own sink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Where the bytes of WriteClient go, on the thread that runs the extension.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Takes bytes for the client; may block while the client is slow to read
  // when the sink has nowhere else to keep them. Returns false when the
  // connection can take nothing more (timed out, client gone); then the
  // bytes are dropped and so will be any later ones.
  virtual bool Write(std::string_view bytes) = 0;
};

struct ExtensionResult {
  DWORD status = HSE_STATUS_ERROR;  // what HttpExtensionProc returned
  DWORD httpStatusCode = 0;         // as the extension left it
  std::string logText;              // lpszLogData up to its first zero byte
  std::uint64_t bytesWritten = 0;   // given to WriteClient, taken by the sink or not
};

// Calls the extension once for request, handing every WriteClient to sink in
// order, and returns what it reported.
ExtensionResult CallExtension(const ExtensionModule& module, const ExtensionRequest& request,
                              ResponseSink& sink);

}  // namespace vtx::isapi
