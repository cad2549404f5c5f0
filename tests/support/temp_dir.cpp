#include "tests/support/temp_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#ifdef _WIN32
#include <process.h>

#include <atomic>
#include <chrono>
#endif
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace vtx::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a name made of the process, the time and a counter, taken
  // by the first create_directory that makes it.
  static std::atomic<unsigned> serial{0};
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  std::string pattern;
  for (int attempt = 0; attempt < 100; ++attempt) {
    pattern = (base / ("velltext-test-" + std::to_string(::_getpid()) + "-" +
                       std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000) + "-" +
                       std::to_string(serial++)))
                  .string();
    if (fs::create_directory(pattern, ec)) break;
    pattern.clear();
  }
  if (pattern.empty()) throw std::runtime_error("cannot make a directory in " + base.string());
#else
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/velltext-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a directory from " + pattern);
#endif
  path_ = fs::canonical(pattern).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give back the permissions a test took away, so that everything goes.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view relative) const {
  std::string result = path_;
  result += '/';
  result.append(relative);
  return result;
}

std::string TempDir::Write(std::string_view relative, std::string_view bytes) const {
  const std::string file = *this / relative;
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + file);
  return file;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vtx::testing
