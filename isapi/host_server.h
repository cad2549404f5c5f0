// The HTTP side of vtxisapi-host: accepts connections, reads one request on
// each under size limits and a deadline, hands requests for the extension's
// script paths to a worker thread, streams what the extension writes to the
// client as it writes it, holding a small fixed window per connection in
// memory and the rest of the answer in an unnamed spool file, and closes the
// connection.
//
// RunServer owns every thread and connection it makes; it returns once a
// stop signal has come and the requests under way are answered.
#pragma once

#include <chrono>
#include <cstddef>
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
};

// Serves module until SIGINT or SIGTERM. Logs "listening on ADDR:PORT" once
// bound. Returns 0 after a clean stop, 1 (with a logged reason) when it
// cannot listen.
int RunServer(const ExtensionModule& module, const ServerConfig& config);

}  // namespace vtx::isapi
