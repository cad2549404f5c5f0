/*
 * Pins down the command-line contract of the host by calling ParseHostOptions and DefaultSpoolDir
 * directly, with no server started and no module loaded. One test walks through the defaults and
 * the accepted spellings; the others run tables of cases, each row holding the input and what must
 * come out. Accepted input is checked field by field, rejected input by a fragment of its message.
 * The tests share no state, so a new option usually means a default, an accepted value and a
 * rejected row here.
 */
#include "isapi/host_options.h"

#include <gtest/gtest.h>

namespace vtx::isapi {
namespace {

TEST(HostOptions, DefaultsAndEveryOption) {
  std::string error;
  auto options = ParseHostOptions({"--module", "m.so"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->module, "m.so");
  EXPECT_EQ(options->address, "127.0.0.1");
  EXPECT_EQ(options->port, 8080);
  EXPECT_EQ(options->root, "");
  // The exact count depends on the machine, so only a lower bound can be checked: the 0 the struct
  // starts with must not survive parsing.
  EXPECT_GE(options->threads, 1u);
  EXPECT_EQ(options->readTimeoutSeconds, 10u);
  EXPECT_EQ(options->sendTimeoutSeconds, 30u);
  EXPECT_EQ(options->maxConnections, 0u);  // left to the descriptor limit
  EXPECT_EQ(options->spoolDir, "");       // left to DefaultSpoolDir
  EXPECT_EQ(options->answerMemoryMiB, 64u);
  EXPECT_EQ(options->totalAnswerMemoryMiB, 256u);
  EXPECT_EQ(options->drainSeconds, 10u);

  // Mixes "--name=value" with "--name value" and puts --module second, so neither spelling nor
  // position may matter. The brackets around the IPv6 address only separate it from the port and
  // are gone from the result; port 0 is accepted.
  options = ParseHostOptions({"--listen=[::1]:0", "--module=/x/VTXISAPI.so", "--root", "/srv",
                              "--threads", "3", "--timeout", "2", "--max-connections=500",
                              "--spool-dir", "/var/tmp", "--answer-memory", "0", "--total-answer-memory=1024",
                              "--drain-timeout", "3"},
                             error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->module, "/x/VTXISAPI.so");
  EXPECT_EQ(options->address, "::1");
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->root, "/srv");
  EXPECT_EQ(options->threads, 3u);
  EXPECT_EQ(options->readTimeoutSeconds, 2u);  // --timeout sets both
  EXPECT_EQ(options->sendTimeoutSeconds, 2u);
  EXPECT_EQ(options->maxConnections, 500u);
  EXPECT_EQ(options->spoolDir, "/var/tmp");
  EXPECT_EQ(options->answerMemoryMiB, 0u);  // 0: answers wait only in the spool
  EXPECT_EQ(options->totalAnswerMemoryMiB, 1024u);
  EXPECT_EQ(options->drainSeconds, 3u);

  // 65535 is the highest port that fits; the usage errors below take 65536, one more.
  options = ParseHostOptions({"--listen", "0.0.0.0:65535", "--module", "m.so"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->address, "0.0.0.0");
  EXPECT_EQ(options->port, 65535);

  // --help must parse without --module, which is otherwise required.
  options = ParseHostOptions({"--help"}, error);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->help);
}

TEST(HostOptions, TimeoutSetsBothUnlessTheSpecificOneIsGivenInAnyOrder) {
  struct Case {
    std::vector<std::string> args;
    unsigned read;
    unsigned send;
  };
  // The row with "--send-timeout 60" before "--timeout 5" expects 5 and 60: storing values simply
  // in the order they come would give 5 and 5. Between two --timeout the last one wins.
  const Case cases[] = {
      {{"--read-timeout", "3"}, 3, 30},
      {{"--send-timeout=7"}, 10, 7},
      {{"--read-timeout", "3", "--send-timeout", "7"}, 3, 7},
      {{"--timeout", "5"}, 5, 5},
      {{"--timeout", "5", "--send-timeout", "60"}, 5, 60},
      {{"--send-timeout", "60", "--timeout", "5"}, 5, 60},
      {{"--read-timeout", "2", "--timeout", "5"}, 2, 5},
      {{"--timeout", "5", "--timeout", "6"}, 6, 6},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--module", "m.so"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string error;
    const auto options = ParseHostOptions(args, error);
    // Names the failing row, since the loop's assertions all share the same source lines.
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    // Ends the test on a rejected row, because reading an empty optional below would be undefined.
    ASSERT_TRUE(options) << shown << error;
    EXPECT_EQ(options->readTimeoutSeconds, c.read) << shown;
    EXPECT_EQ(options->sendTimeoutSeconds, c.send) << shown;
  }
}

TEST(HostOptions, UsageErrorsSayWhatIsWrong) {
  struct Case {
    std::vector<std::string> args;
    // A fragment the message must contain, so the rest of its wording may change freely.
    const char* mentions;
  };
  // Numbers are tried just past their limits: 3601 seconds, or 1048577 MiB, which is 1024 * 1024 +
  // 1. A 0 is refused for --threads and --max-connections although it is the struct's initial
  // value, while --answer-memory accepts it and so is tried with -1. "localhost" fails because
  // names are not resolved.
  const Case cases[] = {
      {{}, "--module"},
      {{"--root", "/srv"}, "--module"},
      {{"--module"}, "--module needs a value"},
      {{"--module", ""}, "--module"},
      {{"--module", "m.so", "--bogus"}, "--bogus"},
      {{"m.so"}, "m.so"},
      {{"--module", "m.so", "--listen", "8080"}, "ADDR:PORT"},
      {{"--module", "m.so", "--listen", "127.0.0.1:http"}, "port"},
      {{"--module", "m.so", "--listen", "127.0.0.1:65536"}, "port"},
      {{"--module", "m.so", "--listen", "localhost:80"}, "address"},
      {{"--module", "m.so", "--threads", "0"}, "--threads"},
      {{"--module", "m.so", "--threads", "-1"}, "--threads"},
      {{"--module", "m.so", "--threads", "4x"}, "--threads"},
      {{"--module", "m.so", "--timeout", "0"}, "--timeout"},
      {{"--module", "m.so", "--read-timeout", "0"}, "--read-timeout"},
      {{"--module", "m.so", "--send-timeout", "3601"}, "--send-timeout"},
      {{"--module", "m.so", "--send-timeout"}, "--send-timeout needs a value"},
      {{"--module", "m.so", "--max-connections", "0"}, "--max-connections"},
      {{"--module", "m.so", "--max-connections", "lots"}, "--max-connections"},
      {{"--module", "m.so", "--root", ""}, "--root"},
      {{"--module", "m.so", "--spool-dir="}, "--spool-dir needs a directory"},
      {{"--module", "m.so", "--spool-dir"}, "--spool-dir needs a value"},
      {{"--module", "m.so", "--answer-memory", "-1"}, "--answer-memory needs a number of MiB"},
      {{"--module", "m.so", "--total-answer-memory", "1048577"}, "--total-answer-memory needs a number of MiB"},
      {{"--module", "m.so", "--drain-timeout", "0"}, "--drain-timeout needs a number of seconds"},
  };
  for (const Case& c : cases) {
    // Fresh for each row, so that a message left by an earlier one cannot satisfy the search.
    std::string error;
    EXPECT_FALSE(ParseHostOptions(c.args, error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(HostOptions, SpoolDirDefaultsToTmpdirElseTmp) {
  struct Case {
    const char* tmpdir;
    const char* dir;
  };
  // Unset and empty count the same; a relative path comes back unchanged, not made absolute.
  const Case cases[] = {
      {nullptr, "/tmp"},
      {"", "/tmp"},
      {"/run/user/1000", "/run/user/1000"},
      {"relative", "relative"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultSpoolDir(c.tmpdir), c.dir) << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

}  // namespace
}  // namespace vtx::isapi
