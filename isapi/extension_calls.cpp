/*
 * Plays the server's side of a call: a control block on the stack goes to HttpExtensionProc, and
 * the answer comes back through its WriteClient callback. ConnID carries a pointer to the caller's
 * own record, so a callback finds its request without globals. IncoherentResponses first collects
 * each file's answer through Request, one at a time, then compares threaded answers with them. The
 * two atomics below are shared by the whole process, so overlapping runs of that check would mix
 * their findings.
 */
#include "isapi/extension_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "isapi/test_support.h"

namespace vtx::isapi::testing {
namespace {

struct Connection {
  Call* call;
  BOOL writeResult = TRUE;
};

BOOL WINAPI RecordingWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  auto* connection = static_cast<Connection*>(conn);
  // Copied at once, because the module releases its answer text when the call ends.
  connection->call->writes.emplace_back(static_cast<const char*>(buffer), *bytes);
  connection->call->reservedWasZero = connection->call->reservedWasZero && reserved == 0;
  if (!connection->writeResult) *bytes = 0;  // a server that sent nothing
  return connection->writeResult;
}

BOOL WINAPI FailingCallback(HCONN, LPSTR, LPVOID, LPDWORD) {
  ADD_FAILURE() << "the extension asked for a server variable";
  return FALSE;
}

std::atomic<int> gWritesInFlight{0};
std::atomic<bool> gWritesOverlapped{false};

BOOL WINAPI SlowWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
  // fetch_add returns the count before this write, so a second write entering during the first
  // gets 1 and sets the flag. The sleep below keeps the count raised long enough to be noticed.
  if (gWritesInFlight.fetch_add(1) != 0) gWritesOverlapped = true;
  static_cast<std::string*>(conn)->assign(static_cast<const char*>(buffer), *bytes);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  gWritesInFlight.fetch_sub(1);
  return TRUE;
}

}  // namespace

Call Request(const TestModule& module, const char* query, BOOL writeResult) {
  Call call;
  Connection connection{&call, writeResult};
  std::string queryCopy = query ? query : "";
  EXTENSION_CONTROL_BLOCK ecb;
  // A status or log byte the extension fails to set stays 0xAA and shows up in the Call.
  std::memset(&ecb, 0xAA, sizeof ecb);
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = HSE_VERSION;
  ecb.ConnID = &connection;
  ecb.lpszQueryString = query ? queryCopy.data() : nullptr;
  ecb.GetServerVariable = FailingCallback;
  ecb.WriteClient = RecordingWriteClient;
  ecb.ReadClient = nullptr;
  ecb.ServerSupportFunction = nullptr;
  call.result = module.HttpExtensionProc(&ecb);
  call.status = ecb.dwHttpStatusCode;
  call.logData.assign(ecb.lpszLogData, sizeof ecb.lpszLogData);
  return call;
}

std::string Response(const Call& call) {
  EXPECT_EQ(call.writes.size(), 1u);
  EXPECT_TRUE(call.reservedWasZero);
  return call.writes.empty() ? std::string() : call.writes.front();
}

std::string Page(const std::string& body) { return ExpectedHeader(body.size()) + body; }

int IncoherentResponses(const TestModule& module, const std::vector<std::string>& files, int threads,
                        int rounds) {
  std::vector<std::string> solo;
  for (const std::string& file : files) solo.push_back(Response(Request(module, file.c_str())));
  std::atomic<int> bad{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (int r = 0; r < rounds; ++r) {
        // Shifts the file by thread and round, so neighbouring threads ask for different ones:
        // with 8 files, thread 3 in round 7 takes 10 % 8 = 2. An empty list would divide by zero.
        const std::size_t which = static_cast<std::size_t>(t + r) % files.size();
        std::string query = files[which];
        std::string response;
        EXTENSION_CONTROL_BLOCK ecb{};
        ecb.cbSize = sizeof ecb;
        ecb.ConnID = &response;
        ecb.lpszQueryString = query.data();
        ecb.WriteClient = SlowWriteClient;
        module.HttpExtensionProc(&ecb);
        if (response != solo[which]) bad.fetch_add(1);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  // Read after the joins, and reset so that a later check starts clean.
  return bad.load() + (gWritesOverlapped.exchange(false) ? 1 : 0);
}

std::vector<std::string> RaceFiles() {
  std::vector<std::string> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back("race" + std::to_string(i) + ".pas");
    WriteFile(files.back(), SampleSource(i, 400 + 150 * i));
  }
  files.push_back("");
  files.push_back("missing.pas");
  return files;
}

}  // namespace vtx::isapi::testing
