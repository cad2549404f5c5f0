// A private Apache httpd instance that serves vtxcgi, for the integration
// tests: its own configuration, logs and directories in a temporary tree,
// listening on a free loopback port, never the system's own service.
//
// The constructor starts the server (check ok()); the destructor stops it,
// waits for it, and removes the tree. One object per test; not thread-safe.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vtx::cgi::testing {

class ApacheServer {
 public:
  // The reason the server cannot run here (its binary or a module missing),
  // or an empty text when it can.
  static std::string Missing();

  // Installs program as /scripts/nph-vtxcgi and starts the server, on
  // firstPort if that is not 0 and works, else on a free port; extraConfig
  // (whole lines) goes at the end of its configuration.
  explicit ApacheServer(const std::filesystem::path& program, int firstPort = 0, std::string extraConfig = {});
  ~ApacheServer();
  ApacheServer(const ApacheServer&) = delete;
  ApacheServer& operator=(const ApacheServer&) = delete;

  bool ok() const { return pid_ > 0; }
  int port() const { return port_; }
  // The directory /scripts/ maps to: the program's current directory.
  std::filesystem::path scripts() const { return root_ / "scripts"; }
  // The directory / maps to, for static pages.
  std::filesystem::path htdocs() const { return root_ / "htdocs"; }
  const std::filesystem::path& root() const { return root_; }
  std::string ErrorLog() const;

  // Writes a file (relative to root()) that the server's user can read.
  void WriteFile(const std::filesystem::path& relative, const std::string& bytes) const;
  void MakeDirectory(const std::filesystem::path& relative) const;

 private:
  bool Start(int port);
  // True when the server's pid file holds pid.
  bool PidFileNames(pid_t pid) const;
  void Stop();
  std::string Config() const;

  std::string extraConfig_;
  std::filesystem::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vtx::cgi::testing
