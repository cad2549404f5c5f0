// A minimal HTTP/1.0 client for the integration tests: sends one GET to a
// loopback port and returns the response exactly as the bytes arrived, so
// that tests can compare status line, headers and page byte for byte.
// Stateless; each call opens and closes its own connection.
#pragma once

#include <cstddef>
#include <string>

namespace vtx::cgi::testing {

// The raw response to "GET target HTTP/1.0" on 127.0.0.1:port, read until the
// server closes; empty when the connection fails or 30 seconds pass.
std::string HttpGet(int port, const std::string& target);

// Sends the same request, reads at least the first bytes bytes (fewer if the
// server closes first), then hangs up; returns what was read.
std::string HttpGetAndHangUp(int port, const std::string& target, std::size_t bytes);

// A port on 127.0.0.1 that was free a moment ago (bound to 0, then released).
int FreeLoopbackPort();

// True when something accepts connections on 127.0.0.1:port.
bool Accepts(int port);

}  // namespace vtx::cgi::testing
