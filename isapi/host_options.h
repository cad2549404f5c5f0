// Command-line options of vtxisapi-host and their parsing.
//
// Pure: parsing touches neither the file system nor the network; the
// caller loads the module, changes directory and binds afterwards.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vtx::isapi {

struct HostOptions {
  std::string module;                // --module PATH, required
  std::string address = "127.0.0.1";  // --listen ADDR:PORT
  unsigned short port = 8080;
  std::string root;                  // --root DIR; empty: stay where started (Windows: the module's folder)
  unsigned threads = 0;              // --threads N; 0: one per core
  unsigned readTimeoutSeconds = 10;  // --read-timeout SECONDS: to send the whole request
  unsigned sendTimeoutSeconds = 30;  // --send-timeout SECONDS: longest wait for the client to take bytes
  unsigned maxConnections = 0;       // --max-connections N; 0: from the descriptor limit
  std::string spoolDir;              // --spool-dir DIR; empty: DefaultSpoolDir
  unsigned answerMemoryMiB = 64;        // --answer-memory MIB: of one answer, kept in memory when the spool cannot take it
  unsigned totalAnswerMemoryMiB = 256;  // --total-answer-memory MIB: of all answers so kept at once
  unsigned drainSeconds = 10;        // --drain-timeout SECONDS: longest a stop waits for the requests received
  bool help = false;                 // --help
};

// Where answers wait for slow clients when --spool-dir is not given: tmpdir
// (the value of $TMPDIR, may be null) when set and not empty, else /tmp.
std::string DefaultSpoolDir(const char* tmpdir);

// The one-paragraph usage text --help prints.
std::string HostUsage();

// Parses the arguments after the program name. Returns the options, or none
// with error set to a one-line message for a usage error.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args,
                                            std::string& error);

}  // namespace vtx::isapi
