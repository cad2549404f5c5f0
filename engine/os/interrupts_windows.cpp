// Interrupts on Windows: the C library's signal() for SIGINT (Ctrl-C),
// SIGBREAK (Ctrl-Break) and SIGTERM. The console runs the handler on a
// thread of its own, so no thread needs to hand them on.
#include "engine/os/interrupts.h"

#include <signal.h>

namespace vtx::os {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGBREAK, SIGTERM};

std::atomic<bool>* gInterrupted = nullptr;
std::atomic<int>* gSignal = nullptr;

extern "C" void OnSignal(int signal) {
  gSignal->store(signal);
  gInterrupted->store(true);
  // The C library has put the default back already: a second interrupt
  // ends the program, as SA_RESETHAND does on POSIX.
}

}  // namespace

void CatchInterrupts(std::atomic<bool>* interrupted, std::atomic<int>* signal) {
  gInterrupted = interrupted;
  gSignal = signal;
  for (const int interrupt : kInterrupts) ::signal(interrupt, OnSignal);
}

struct InterruptsToWorkers::Mask {};

InterruptsToWorkers::InterruptsToWorkers() = default;
InterruptsToWorkers::~InterruptsToWorkers() = default;
void InterruptsToWorkers::TakeThem() const {}

}  // namespace vtx::os
