// "The program ends at once", behind a seam.
//
// EndProgram asks the application to quit with a code and unwinds the event
// handler that asked (by throwing ProgramEnded, which the handler guards of
// wizard_application.h swallow), so nothing after it runs. Tests install a
// handler to see the request instead of the application quitting.
// GUI thread only.
#pragma once

#include <functional>
#include <stdexcept>

namespace vtx::ui {

// Thrown by EndProgram to leave the running handler; not an error.
class ProgramEnded : public std::exception {
 public:
  explicit ProgramEnded(int code) : code_(code) {}
  int code() const { return code_; }
  const char* what() const noexcept override { return "the program ends"; }

 private:
  int code_;
};

using ExitHandler = std::function<void(int code)>;

// Routes EndProgram's requests to handler; an empty handler brings back the
// default, which makes the application's event loop return code.
void SetExitHandler(ExitHandler handler);

// Tells the exit handler to end the program with code, then throws
// ProgramEnded. Never returns.
[[noreturn]] void EndProgram(int code);

}  // namespace vtx::ui
