// Helpers for the velltext tests: private temporary directories, small file
// utilities, and running the built program as a child process (with its
// streams in files, or on a pseudo-terminal).
//
// Every helper cleans up what it made: TempDir removes its tree, and each run
// waits for its child. Safe to use from tests that run in parallel processes.
#pragma once

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtx::cli::testing {

// A fresh directory, removed with its contents.
using vtx::testing::TempDir;

// Writes content to path, creating its directories. Fails the test on error.
void WriteFile(const std::string& path, const std::string& content);
// The whole content of path; empty when it cannot be read.
using vtx::testing::ReadFile;
bool Exists(const std::string& path);
// Names in directory (not recursive), sorted.
std::vector<std::string> ListDirectory(const std::string& directory);
// The rows of the declaration index of the site in folder, one a line, its
// nine values as JSON texts: name, kind, owner, file, line, uses, body
// file, body line, key; empty when it has none.
std::string SearchDeclarationsJson(const std::string& folder);

struct RunOptions {
  std::string workingDir;    // empty: the test's own
  std::string stdinPath;     // empty: /dev/null
  std::string stdoutPath;    // empty: captured into RunResult::out
  long fileSizeLimit = -1;   // RLIMIT_FSIZE of the child, bytes; -1: unchanged
  bool unprivileged = false; // run as the user "nobody" when the test runs as root
  int timeoutSeconds = 0;    // a child still running after this long is killed; 0: no limit
};

// The uid and gid of "nobody", under which unprivileged runs go.
inline constexpr unsigned kNobody = 65534;

struct RunResult {
  int exitCode = -1;  // 128 + signal when the child was killed
  std::string out;
  std::string err;
  bool timedOut = false;  // killed for running past RunOptions::timeoutSeconds
};

// A running velltext child; the destructor kills and reaps one still running.
class Child {
 public:
  Child(const std::vector<std::string>& args, const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  // Waits for the child to end (or kills it once the options' timeout has
  // passed) and collects what it wrote.
  RunResult Wait();

 private:
  TempDir streams_;
  RunOptions options_;
  int pid_ = -1;
};

// Options that run the child in directory.
RunOptions InDir(const std::string& directory);

// Runs the velltext program with args and waits for it.
RunResult RunVelltext(const std::vector<std::string>& args, const RunOptions& options = {});

// Runs velltext with stderr (and stdout) on a pseudo-terminal; returns what
// the terminal received and the exit code.
RunResult RunVelltextOnTerminal(const std::vector<std::string>& args,
                                const std::string& workingDir);

// A named input that is not a regular file, for the tests that velltext
// refuses each one at once instead of waiting on it or reading it forever.
struct SpecialInput {
  std::string what;     // for the tests' messages
  std::string name;     // as the command line names it, from the directory it was made in
  std::string page;     // the page name the batch would give it, without extension
  std::string reason;   // what velltext says after the name
  bool walked = false;  // a directory, which a batch walks instead
};

// A FIFO with no writer, a link to one, /dev/zero and a directory, made in
// (or named from) directory. Fails the test when one cannot be made.
std::vector<SpecialInput> MakeSpecialInputs(const std::string& directory);

// Names each of MakeSpecialInputs(directory) to velltext, run in directory
// with formatArgs first: in a batch between A.pas and Z.pas (which it
// writes), where it must be refused with one line while the two pages
// (the format's names for A.pas and Z.pas) are still written, a directory
// being walked instead; and alone with --stdout, where it must be refused
// with nothing written. No run may wait on it.
void ExpectSpecialInputsRefused(const std::string& directory, const std::vector<std::string>& formatArgs,
                                const std::vector<std::string>& pages);

// Splits text into lines at "\n" (a final line end adds no empty line).
std::vector<std::string> Lines(const std::string& text);

}  // namespace vtx::cli::testing
