/*
 * Runs the command-line program as a child process for GoogleTest tests and gathers its exit code,
 * its output and whether it had to be killed. An ordinary run goes through Child, which forks with
 * the standard streams redirected to files; Wait reaps the process first and reads those files
 * afterwards. A terminal run instead drains a pseudo-terminal while the program is still running.
 * Around these stand helpers that prepare input files, list and decode what was written, and check
 * how the program treats paths that are not regular files.
 */
#include "cli/test_support.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "site/site_pack.h"

namespace vtx::cli::testing {
namespace {

namespace fs = std::filesystem;

// Blocks until pid ends and reaps it. A death by signal is reported the way shells do, as 128 plus
// the signal number, so SIGKILL (9) gives 137; -1 means the wait itself failed.
int WaitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits up to seconds for pid to end; kills it when it has not by then.
// The exit code as WaitFor gives it; timedOut tells whether it was killed.
int WaitAtMost(pid_t pid, int seconds, bool& timedOut) {
  // The steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    // A result of 0 means the child is still running, so it falls through to the deadline check
    // and another poll 5 ms later.
    if (done < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      // The killed child must still be reaped. If it ended by itself just after the poll, its own
      // exit code comes back although timedOut is set.
      timedOut = true;
      ::kill(pid, SIGKILL);
      return WaitFor(pid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Builds the argument array for execv, with the program path first. The pointers lead into
// storage, so storage must outlive the array and stay unchanged.
std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(VELLTEXT_PROGRAM);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once storage is complete, because growing it could move the strings.
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs in the forked child, so a failure leaves through _exit, which skips the exit handlers and
// stream buffers inherited from the test process.
void Redirect(const std::string& path, int flags, int target) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) ::_exit(125);
  // When target was closed, open may return that very number; closing it then would lose the
  // stream.
  if (fd != target) {
    ::dup2(fd, target);
    ::close(fd);
  }
}

}  // namespace

void WriteFile(const std::string& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing before the check brings write errors held back by buffering into good(). A failed
  // ASSERT_TRUE returns only from this function, not from the test that called it.
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

bool Exists(const std::string& path) {
  std::error_code ec;
  // The link itself is examined, so a link that leads nowhere still counts as existing.
  return fs::exists(fs::symlink_status(path, ec));
}

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a directory that cannot be opened yields no entries, so a missing one looks the same
  // as an empty one.
  for (const auto& entry : fs::directory_iterator(directory, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The values of the JSON array that follows "NAME":[ in json, each as its
// JSON text (strings with their quotes and escapes).
std::vector<std::string> JsonColumn(const std::string& json, const std::string& name) {
  std::vector<std::string> values;
  std::size_t at = json.find("\"" + name + "\":[");
  if (at == std::string::npos) return values;
  // Skips the two quotes, the colon and the bracket besides the name: for "kind" that is 4 + 4 = 8
  // characters, landing on the first value.
  at += name.size() + 4;
  while (at < json.size() && json[at] != ']') {
    const std::size_t start = at;
    if (json[at] == '"') {
      for (++at; at < json.size() && json[at] != '"'; ++at) {
        // Steps over the escaped character, so that \" does not end the string.
        if (json[at] == '\\') ++at;
      }
      ++at;
    } else {
      while (at < json.size() && json[at] != ',' && json[at] != ']') ++at;
    }
    values.push_back(json.substr(start, at - start));
    if (at < json.size() && json[at] == ',') ++at;
  }
  return values;
}

}  // namespace

// Turns the column-wise search shards d0.js, d1.js and so on into one comma-separated line per
// declaration, stopping at the first shard that reads back empty.
std::string SearchDeclarationsJson(const std::string& folder) {
  static const char* const kColumns[] = {"name", "kind", "owner", "file", "line", "uses", "bodyFile", "bodyLine", "key"};
  std::string rows;
  for (int shard = 0;; ++shard) {
    const std::string script = ReadFile(folder + "/_velltext/search/d" + std::to_string(shard) + ".js");
    if (script.empty()) break;
    const std::string json = vtx::site::UnpackedJson(script);
    std::vector<std::vector<std::string>> columns;
    for (const char* column : kColumns) columns.push_back(JsonColumn(json, column));
    // The name column sets the number of rows; a shorter column shows "?" in the rows it lacks, so
    // a mismatch is visible in the text compared.
    for (std::size_t r = 0; r < columns[0].size(); ++r) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        rows += c > 0 ? "," : "";
        rows += r < columns[c].size() ? columns[c][r] : "?";
      }
      rows += '\n';
    }
  }
  return rows;
}

Child::Child(const std::vector<std::string>& args, const RunOptions& options) : options_(options) {
  // Output goes to files rather than pipes, so the child cannot block on a full pipe while nobody
  // reads before Wait.
  const std::string outPath = options.stdoutPath.empty() ? streams_ / "stdout" : options.stdoutPath;
  const std::string errPath = streams_ / "stderr";
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(args, storage);

  pid_ = ::fork();
  // pid_ stays negative here, which makes Wait return an empty result and the destructor do
  // nothing.
  if (pid_ < 0) {
    ADD_FAILURE() << "fork failed";
    return;
  }
  if (pid_ == 0) {
    // The order of the set-up matters. Streams are opened before chdir, so relative stream paths
    // refer to the test's own directory, and before root is given up, so they open with the test's
    // rights. Groups are dropped before the user, since afterwards that would no longer be
    // permitted. Exit code 125 marks a failed redirection or chdir, 124 a failed change of user
    // and 126 a failed exec.
    Redirect(options.stdinPath.empty() ? "/dev/null" : options.stdinPath, O_RDONLY, STDIN_FILENO);
    Redirect(outPath, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    Redirect(errPath, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) ::_exit(125);
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // An ignored signal stays ignored across execv; otherwise SIGXFSZ would end the program
      // before it could see the error.
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    }
    // Permissions do not bind root: a test of them runs the program as nobody.
    if (options.unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(124);
    }
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
}

Child::~Child() {
  // The check is essential: kill with -1 would signal every process the test may signal, and 0 its
  // own process group.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    WaitFor(pid_);
  }
}

RunResult Child::Wait() {
  RunResult result;
  if (pid_ <= 0) return result;
  result.exitCode = options_.timeoutSeconds > 0 ? WaitAtMost(pid_, options_.timeoutSeconds, result.timedOut)
                                                : WaitFor(pid_);
  // Once reaped, the number may be reused by another process, so the destructor must not signal
  // it. A second Wait returns an empty result.
  pid_ = -1;
  if (options_.stdoutPath.empty()) result.out = ReadFile(streams_ / "stdout");
  result.err = ReadFile(streams_ / "stderr");
  return result;
}

RunOptions InDir(const std::string& directory) {
  RunOptions options;
  options.workingDir = directory;
  return options;
}

RunResult RunVelltext(const std::vector<std::string>& args, const RunOptions& options) {
  return Child(args, options).Wait();
}

// The child's stdout and stderr are the same 100-column terminal, so both arrive mixed in err, and
// out stays empty. No time limit applies here.
RunResult RunVelltextOnTerminal(const std::vector<std::string>& args, const std::string& workingDir) {
  std::vector<std::string> storage;
  std::vector<char*> argv = Argv(args, storage);
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 24;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed: " << std::strerror(errno);
    return {};
  }
  if (pid == 0) {
    // Only stdin is taken off the terminal, so the program reads end of file instead of waiting
    // for typing.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    if (::chdir(workingDir.c_str()) != 0) ::_exit(125);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  RunResult result;
  char buffer[4096];
  // Reading comes before WaitFor, because a child that fills the terminal's buffer would block and
  // never exit.
  for (;;) {
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got > 0) {
      result.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has gone and the terminal is closed
    }
  }
  ::close(master);
  result.exitCode = WaitFor(pid);
  return result;
}

// Creates the inputs and describes each with its expected page name and error. Names other than
// the device are relative, so the program must run in directory; a second call there would fail on
// the existing FIFO.
std::vector<SpecialInput> MakeSpecialInputs(const std::string& directory) {
  const std::string fifo = directory + "/Pipe.pas";
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  std::error_code ec;
  // The target of a relative link is resolved from the link's own folder, hence no directory
  // prefix.
  fs::create_symlink("Pipe.pas", directory + "/Link.pas", ec);
  EXPECT_FALSE(ec) << ec.message();
  fs::create_directories(directory + "/Folder.pas", ec);
  EXPECT_FALSE(ec) << ec.message();
  return {
      {"a FIFO", "Pipe.pas", "Pipe", "Not a regular file"},
      {"a link to a FIFO", "Link.pas", "Link", "Not a regular file"},
      {"an endless device", "/dev/zero", "zero", "Not a regular file"},
      {"a directory", "Folder.pas", "Folder", "Is a directory", true},
  };
}

// Tries each special input in a batch and alone with --stdout. pages must be sorted, as
// ListDirectory returns its names in order.
void ExpectSpecialInputsRefused(const std::string& directory, const std::vector<std::string>& formatArgs,
                                const std::vector<std::string>& pages) {
  WriteFile(directory + "/A.pas", "unit A;");
  WriteFile(directory + "/Z.pas", "unit Z;");
  RunOptions options = InDir(directory);
  options.timeoutSeconds = 30;  // a FIFO that is waited on, or /dev/zero read, would never end
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), formatArgs.begin(), formatArgs.end());
    return RunVelltext(args, options);
  };
  for (const SpecialInput& input : MakeSpecialInputs(directory)) {
    SCOPED_TRACE(input.what);
    const std::string message = "velltext: cannot open '" + input.name + "': " + input.reason + "\n";
    // In a batch, the files around it are still converted. A directory
    // operand is a tree to walk: this one holds nothing to convert.
    const std::string out = "out-" + input.page;
    // The input stands between two good files, so stopping early would lose Z's page. Each input
    // has its own output folder, such as out-Pipe, which keeps pages of earlier rounds from hiding
    // a missing one.
    const RunResult batch = run({"-o", out, "A.pas", input.name, "Z.pas"});
    EXPECT_FALSE(batch.timedOut);
    EXPECT_EQ(batch.exitCode, input.walked ? 0 : 1);
    EXPECT_EQ(batch.err, input.walked ? "" : message);
    EXPECT_EQ(ListDirectory(directory + "/" + out), pages);

    // With --stdout even the directory is an error, so walked plays no part here.
    const RunResult alone = run({"--stdout", input.name});
    EXPECT_FALSE(alone.timedOut);
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.err, message);
    EXPECT_EQ(alone.out, "");
  }
}

// Splits at newlines without keeping them. A final newline adds no empty line, but blank lines
// inside count: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace vtx::cli::testing
