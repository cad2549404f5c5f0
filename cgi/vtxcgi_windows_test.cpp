// vtxcgi.exe started as IIS starts a CGI program: in the serving folder,
// with the words of the query on one command line, and standard output a
// pipe whose bytes must come through unchanged.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "cgi/expected_pages.h"
#include "cgi/windows_test_tree.h"
#include "cgi/windows_text.h"
#include "engine/paths.h"
#include "engine/text_file.h"
#include "engine/velltext.h"

namespace vtx::cgi {
namespace {

using testing::IoErrorPage;
using testing::kHeader;
using testing::SyntaxErrorPage;
using testing::WindowsTestTree;

struct ProgramRun {
  DWORD exitCode = 0;
  std::string output;
  std::string errors;
};

// Everything left to read on handle, which is closed.
std::string ReadAll(HANDLE handle) {
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(handle, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  ::CloseHandle(handle);
  return text;
}

// Starts the program with commandLine (its own name first) in folder and
// waits for it; fails the test when it cannot be started.
ProgramRun RunProgram(const std::string& folder, const std::string& commandLine) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) || !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe: " << SystemMessage(::GetLastError());
    return run;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring program, line, directory;
  EXPECT_TRUE(WidenAnsi(testing::ProgramFolder() + VTXCGI_PROGRAM, program));
  EXPECT_TRUE(WidenAnsi(commandLine, line));
  EXPECT_TRUE(WidenAnsi(folder, directory));
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                        nullptr, directory.c_str(), &startup, &process);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (!started) {
    ADD_FAILURE() << "cannot start " << VTXCGI_PROGRAM << ": " << SystemMessage(::GetLastError());
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return run;
  }
  run.output = ReadAll(outRead);
  run.errors = ReadAll(errRead);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &run.exitCode);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  return run;
}

// The page the engine makes of the file name in folder.
std::string EnginePage(const std::string& folder, const std::string& name) {
  const vtx::testing::TempDir scratch;
  TextInput in;
  TextOutput out;
  if (in.Open(folder + "\\" + name) || out.Open(scratch / "page.htm")) {
    ADD_FAILURE() << "cannot convert " << name;
    return {};
  }
  bool stop = false;
  ConvertTextFile(out, in, nullptr, FileNamePart(name), stop);
  out.Close();
  in.Close();
  return testing::ReadWholeFile(scratch / "page.htm");
}

TEST(VtxcgiOnWindows, AnswersTheCommandLineIisWritesByteForByte) {
  const WindowsTestTree tree;
  struct Case {
    std::string commandLine;
    std::string body;  // what follows the header
  };
  const Case cases[] = {
      {"vtxcgi.exe test.pas", EnginePage(tree.serve(), "test.pas")},
      {"vtxcgi.exe \"my test.pas\" other.pas", EnginePage(tree.serve(), "my test.pas")},
      {"vtxcgi.exe sub\\test.pas", EnginePage(tree.serve(), "sub\\test.pas")},
      {"vtxcgi.exe", SyntaxErrorPage()},
      {"vtxcgi.exe ..\\outside.pas", IoErrorPage("..\\outside.pas")},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(tree.serve(), c.commandLine);
    EXPECT_EQ(run.exitCode, 0u) << c.commandLine;
    EXPECT_EQ(run.output, kHeader + c.body) << c.commandLine;
    EXPECT_EQ(run.errors, "") << c.commandLine;
  }
  ASSERT_NE(EnginePage(tree.serve(), "test.pas").find("<B>begin</B>\r\n<B>end.</B>\r\n"), std::string::npos);
}

}  // namespace
}  // namespace vtx::cgi
