// The private Apache instance of the integration tests: it must be the
// server that answers on its port, never some other listener there (tests
// run side by side and each picks a port that was free a moment ago).
#include "apache_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "cgi/expected_pages.h"
#include "http_get.h"

namespace vtx::cgi::testing {
namespace {

TEST(ApacheServerStart, MovesToAnotherPortWhenItsPortIsTaken) {
  if (const std::string missing = ApacheServer::Missing(); !missing.empty()) {
    GTEST_SKIP() << "Apache httpd is not available: " << missing;
  }
  // Someone else listens on the port the server tries first.
  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(taken, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 16), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int takenPort = ntohs(address.sin_port);

  ApacheServer server(VTXCGI_PROGRAM, takenPort);
  ASSERT_TRUE(server.ok()) << server.ErrorLog();
  EXPECT_NE(server.port(), takenPort);
  ::close(taken);
  const std::string response = HttpGet(server.port(), "/scripts/nph-vtxcgi");
  EXPECT_EQ(response, kHeader + SyntaxErrorPage());
}

}  // namespace
}  // namespace vtx::cgi::testing
