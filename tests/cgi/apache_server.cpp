#include "apache_server.h"

#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "http_get.h"

namespace vtx::cgi::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApache = "/usr/sbin/apache2";
constexpr const char* kModules = "/usr/lib/apache2/modules";
// The modules a CGI alias needs, with the names their LoadModule lines use.
constexpr std::pair<const char*, const char*> kLoadModules[] = {
    {"mpm_prefork_module", "mod_mpm_prefork.so"}, {"authz_core_module", "mod_authz_core.so"},
    {"alias_module", "mod_alias.so"},             {"cgi_module", "mod_cgi.so"},
    {"mime_module", "mod_mime.so"},               {"env_module", "mod_env.so"},
};

std::string Quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

void Permit(const fs::path& path, fs::perms perms) {
  fs::permissions(path, perms, fs::perm_options::replace);
}

}  // namespace

bool ApacheServer::PidFileNames(pid_t pid) const {
  std::ifstream in(root_ / "run" / "httpd.pid");
  long written = 0;
  return static_cast<bool>(in >> written) && written == pid;
}

std::string ApacheServer::Missing() {
  if (::access(kApache, X_OK) != 0) return std::string(kApache) + " is not installed";
  for (const auto& [name, file] : kLoadModules) {
    if (!fs::exists(fs::path(kModules) / file)) return std::string("no ") + kModules + "/" + file;
  }
  return {};
}

ApacheServer::ApacheServer(const fs::path& program, int firstPort, std::string extraConfig)
    : extraConfig_(std::move(extraConfig)) {
  // As root the server hands requests to "nobody", which must reach the tree.
  const fs::path base = ::geteuid() == 0 ? fs::path("/tmp") : fs::temp_directory_path();
  std::string pattern = (base / "vtxcgi-apache-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  Permit(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                    fs::perms::others_read | fs::perms::others_exec);
  for (const char* dir : {"logs", "run", "htdocs", "scripts"}) MakeDirectory(dir);
  fs::copy_file(program, scripts() / "nph-vtxcgi");
  Permit(scripts() / "nph-vtxcgi", fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
  for (int attempt = 0; attempt < 5 && !Start(attempt == 0 ? firstPort : 0); ++attempt) {
  }
}

ApacheServer::~ApacheServer() {
  Stop();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void ApacheServer::MakeDirectory(const fs::path& relative) const {
  fs::create_directories(root_ / relative);
  Permit(root_ / relative, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
}

void ApacheServer::WriteFile(const fs::path& relative, const std::string& bytes) const {
  std::ofstream(root_ / relative, std::ios::binary) << bytes;
  Permit(root_ / relative, fs::perms::owner_read | fs::perms::owner_write |
                               fs::perms::group_read | fs::perms::others_read);
}

std::string ApacheServer::ErrorLog() const {
  std::ifstream in(root_ / "logs" / "error.log", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ApacheServer::Config() const {
  std::ostringstream conf;
  conf << "ServerRoot " << Quoted(root_) << "\n"
       << "ServerName 127.0.0.1\n"
       << "Listen 127.0.0.1:" << port_ << "\n"
       << "PidFile " << Quoted(root_ / "run" / "httpd.pid") << "\n"
       << "DefaultRuntimeDir " << Quoted(root_ / "run") << "\n"
       << "ErrorLog " << Quoted(root_ / "logs" / "error.log") << "\n"
       << "LogLevel warn\n";
  for (const auto& [name, file] : kLoadModules) {
    conf << "LoadModule " << name << " " << Quoted(fs::path(kModules) / file) << "\n";
  }
  if (::geteuid() == 0) {
    conf << "User nobody\n"
         << "Group " << (::getgrnam("nogroup") ? "nogroup" : "nobody") << "\n";
  }
  conf << "StartServers 2\nMinSpareServers 2\nMaxSpareServers 16\nMaxRequestWorkers 32\n"
       << "DocumentRoot " << Quoted(htdocs()) << "\n"
       << "TypesConfig " << Quoted(root_ / "mime.types") << "\n"
       << "AddType text/html .html\n"
       << "ScriptAlias /scripts/ " << Quoted(scripts().string() + "/") << "\n"
       << "<Directory />\n  AllowOverride None\n  Require all denied\n</Directory>\n"
       << "<Directory " << Quoted(htdocs()) << ">\n  Require all granted\n</Directory>\n"
       << "<Directory " << Quoted(scripts()) << ">\n  Require all granted\n</Directory>\n"
       << extraConfig_;
  return conf.str();
}

bool ApacheServer::Start(int port) {
  port_ = port != 0 ? port : FreeLoopbackPort();
  if (port_ == 0) return false;
  std::error_code ignored;
  fs::remove(root_ / "run" / "httpd.pid", ignored);
  WriteFile("mime.types", "");
  WriteFile("httpd.conf", Config());
  const std::string conf = (root_ / "httpd.conf").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::execl(kApache, kApache, "-f", conf.c_str(), "-DFOREGROUND", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // e.g. the port was taken
    // Apache writes its pid file only once it holds its listening socket;
    // until then whatever accepts on the port is some other server.
    if (PidFileNames(pid) && Accepts(port_)) {
      pid_ = pid;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return false;
}

void ApacheServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);  // any worker left over
  pid_ = -1;
}

}  // namespace vtx::cgi::testing
