/*
 * Hands the exit code to the installed handler or to Qt, then unwinds the caller by throwing.
 */
#include "wizard/program_exit.h"

#include <QCoreApplication>

#include <utility>

namespace vtx::ui {
namespace {

ExitHandler& Handler() {
  static ExitHandler handler;
  return handler;
}

}  // namespace

void SetExitHandler(ExitHandler handler) { Handler() = std::move(handler); }

void EndProgram(int code) {
  if (const ExitHandler& handler = Handler()) {
    handler(code);
  } else {
    QCoreApplication::exit(code);
  }
  // Needed on both paths, since exit() only asks the loop to stop and returns.
  throw ProgramEnded(code);
}

}  // namespace vtx::ui
