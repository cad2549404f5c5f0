// velltext-floor: the floor of a whole tree, to time beside velltext.
// Walks each PATH for the sources velltext reads (by the same name rule), mirrors the
// folders under OUT and writes one floor page a file (NAME.EXT.html), on N
// threads; the least system work too: one open, read, open, write and close
// a file, the folders made once each.
//
//   velltext-floor [-j N] -o OUT PATH...
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/floor.h"
#include "cli/sources.h"

namespace {

namespace fs = std::filesystem;

struct Job {
  std::string source;
  std::string page;
};

bool ReadWhole(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  ::close(fd);
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && done == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  unsigned jobs = 1;
  std::string out;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-j" && i + 1 < argc) {
      jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else if (arg == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else {
      paths.push_back(arg);
    }
  }
  if (out.empty() || paths.empty()) {
    std::fprintf(stderr, "usage: velltext-floor [-j N] -o OUT PATH...\n");
    return 2;
  }

  std::vector<Job> work;
  std::set<std::string> folders;
  for (const std::string& root : paths) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
      if (ec) break;
      // The directory entry's type, not a stat, decides; the path below
      // the root is cut from the text, not worked out by the file system.
      if (!vtx::cli::IsSourceName(it->path().filename().string()) || !it->is_regular_file(ec)) continue;
      const std::string source = it->path().string();
      std::string relative = source.substr(std::min(source.size(), root.size()));
      while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
      std::string page = out + "/" + relative + ".html";
      folders.insert(page.substr(0, page.rfind('/')));
      work.push_back({source, std::move(page)});
    }
  }
  for (const std::string& folder : folders) {
    std::error_code ec;
    fs::create_directories(folder, ec);
  }

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto run = [&] {
    std::string text;
    std::string page;
    for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
      page.clear();
      if (!ReadWhole(work[i].source, text)) {
        failed = true;
        continue;
      }
      vtx::bench::FloorPage(text, page);
      if (!WriteWhole(work[i].page, page)) failed = true;
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < jobs; ++t) pool.emplace_back(run);
    run();
  }
  if (failed) {
    std::fprintf(stderr, "velltext-floor: a file could not be read or written\n");
    return 1;
  }
  return 0;
}
