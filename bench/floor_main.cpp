// velltext-floor: the floor of a whole tree, to time beside velltext.
// Walks each folder PATH for the sources velltext reads (by the same name rule), mirrors the
// folders under OUT and writes one floor page a file (NAME.EXT.html), on N
// threads; a file PATH gets its page at the top of OUT. The least system work too: one open, read, open, write and close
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

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The floor's page of one file, streamed as velltext streams: 1 MiB read at
// a time, its body made into a buffer with room for the worst case, written
// out. A file that fits is read once, as its size says.
class Pager {
 public:
  Pager() : in_(kChunk), out_(vtx::bench::FloorBodyRoom(kChunk) + 4096) {}

  bool Convert(const std::string& source, const std::string& pagePath) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (::fstat(in, &st) != 0) {
      ::close(in);
      return false;
    }
    const int out = ::open(pagePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
      ::close(in);
      return false;
    }
    bool ok = true;
    const std::string_view head = vtx::bench::FloorHead();
    std::memcpy(out_.data(), head.data(), head.size());
    std::size_t used = head.size();
    std::size_t left = static_cast<std::size_t>(st.st_size);
    for (;;) {
      const ssize_t got = ::read(in, in_.data(), kChunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      used += vtx::bench::FloorBody(std::string_view(in_.data(), static_cast<std::size_t>(got)),
                                    out_.data() + used);
      if (!WriteAll(out, out_.data(), used)) {
        ok = false;
        break;
      }
      used = 0;
      const auto n = static_cast<std::size_t>(got);
      left = n >= left ? 0 : left - n;
      if (left == 0) break;  // all its size said: no read just to see the end
    }
    const std::string_view foot = vtx::bench::FloorFoot();
    std::memcpy(out_.data() + used, foot.data(), foot.size());
    used += foot.size();
    ok = ok && WriteAll(out, out_.data(), used);
    ::close(in);
    return ::close(out) == 0 && ok;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t{1} << 20;
  std::vector<char> in_;
  std::vector<char> out_;
};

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
    if (!fs::is_directory(root, ec)) {
      // A file operand, as velltext takes one: its page at the top of OUT.
      const std::string name = fs::path(root).filename().string();
      folders.insert(out);
      work.push_back({root, out + "/" + name + ".html"});
      continue;
    }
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
    Pager pager;
    for (std::size_t i; (i = next.fetch_add(1)) < work.size();) {
      if (!pager.Convert(work[i].source, work[i].page)) failed = true;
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
