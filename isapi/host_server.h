// The HTTP side of vtxisapi-host: accepts connections, reads one request on
// each under size limits and a deadline, hands requests for the extension's
// script paths to a worker thread, streams what the extension writes to the
// client as it writes it, holding a small fixed window per connection in
// memory and the rest of the answer in an unnamed spool file (in memory,
// within bounds, when the spool cannot take it), and closes the connection.
// The extension's call never waits for a client.
//
// RunServer owns every thread and connection it makes; it returns once a
// stop signal has come and the requests already received are answered, or
// the drain timeout has cut what was left.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "isapi/host_module.h"

namespace vtx::isapi {

struct ServerConfig {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  unsigned ioThreads = 1;      // run the sockets; more than two only add contention
  unsigned workerThreads = 1;  // call the extension, which may block
  std::chrono::seconds readTimeout{10};       // to send the whole request
  std::chrono::seconds sendTimeout{30};       // longest the client may go without taking a byte
  std::size_t headerLimit = 8 * 1024;         // request line and headers
  std::size_t bodyLimit = 16 * 1024;
  std::vector<std::string> scriptPaths;       // request paths served by the extension
  std::size_t maxConnections = 1000;          // open at once; past it a new one gets 503
  std::string spoolDir = "/tmp";              // where answers larger than the window wait for their client
  // When the spool cannot take an answer: the bytes of one answer, and of
  // all answers at once, that may wait for their clients in memory. An
  // answer that finds room in neither is refused with 503.
  std::uint64_t answerMemory = 64ull * 1024 * 1024;
  std::uint64_t totalAnswerMemory = 256ull * 1024 * 1024;
  std::chrono::seconds drainTimeout{10};      // after a stop signal, for the requests already received
};

// Serves module until SIGINT or SIGTERM. Logs "listening on ADDR:PORT" once
// bound. Returns 0 after a clean stop, 1 (with a logged reason) when it
// cannot listen.
int RunServer(const ExtensionModule& module, const ServerConfig& config);

}  // namespace vtx::isapi
