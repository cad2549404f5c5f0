#include "cgi/test_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace vtx::cgi::testing {

namespace fs = std::filesystem;

TestTree::TestTree() : root_(dir_.path()), serve_(root_ / "serve") {
  fs::create_directories(serve_ / "sub");
  fs::create_directories(serve_ / "dir");
  std::ofstream(root_ / "outside.pas", std::ios::binary) << "secret\r\n";
  Write("test.pas", "begin\r\nend.\r\n");
  Write("sub/test.pas", "program Sub;\r\n");
  Write("my test.pas", "begin\r\n");
  Write("a&b.pas", "begin\r\n");
  Write("..\\src\\test.pas", "begin\r\n");
  Write("C:test.pas", "begin\r\n");
  Write("empty.pas", "");
  fs::create_symlink("sub/test.pas", serve_ / "link-in.pas");
  fs::create_symlink("../outside.pas", serve_ / "link-out.pas");
  fs::create_symlink(root_ / "outside.pas", serve_ / "link-abs-out.pas");
  fs::create_symlink("..", serve_ / "up");
  fs::create_symlink("/etc/passwd", serve_ / "passwd");
  if (::mkfifo((serve_ / "fifo.pas").c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
}

void TestTree::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream(serve_ / name, std::ios::binary) << bytes;
}

std::string ReadFd(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace vtx::cgi::testing
