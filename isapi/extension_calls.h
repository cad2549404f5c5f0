// A fake server's calls into the extension, for the module's tests on every
// platform: a filled control block, recording callbacks, and the check of
// many requests at once against the answers each gets alone.
//
// The callbacks are WINAPI, as the server's are. Request and Response may
// run on several threads; IncoherentResponses starts its own threads and
// must not run twice at once.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isapi/httpext.h"
#include "isapi/test_module.h"
#include "isapi/test_support.h"

namespace vtx::isapi::testing {

// Each test of the module gets a fresh folder, which the module loaded
// serves and which is the current directory.
class Extension : public ::testing::Test {
 protected:
  Extension() : module_(ModuleServing(VTXISAPI_MODULE, dir_.path())), cd_(dir_.path()) {}
  TempDir dir_;  // outlives the module, whose file it may hold
  TestModule module_;
  ScopedChdir cd_;
};

// What one call produced, as the fake server saw it.
struct Call {
  DWORD result = 0;
  DWORD status = 0;
  std::string logData;  // all 80 bytes
  std::vector<std::string> writes;
  bool reservedWasZero = true;
};

// Calls HttpExtensionProc as a server would, with every field the
// extension must not read set to something it would notice; query null
// leaves lpszQueryString null. writeResult is what WriteClient answers.
Call Request(const TestModule& module, const char* query, BOOL writeResult = TRUE);

// The one response of a call; fails the test unless there was exactly one
// write, with its reserved argument zero.
std::string Response(const Call& call);

// The header block and body, as the extension answers with body.
std::string Page(const std::string& body);

// The number of incoherent responses when threads x rounds requests for
// files (names in the folder the module serves) run at once: a response that
// differs from the one its file gets alone counts one, and WriteClient
// calls that overlapped (the lock must be held through the write) one more.
int IncoherentResponses(const TestModule& module, const std::vector<std::string>& files, int threads,
                        int rounds);

// Writes the files the coherence check reads into the current directory (the
// fixture's served folder) and returns their names, the empty query and a missing file among them.
std::vector<std::string> RaceFiles();

}  // namespace vtx::isapi::testing
