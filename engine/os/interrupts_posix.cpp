// Interrupts on POSIX: sigaction for SIGINT, SIGTERM and SIGHUP, and the
// signal mask that hands them to the workers.
#include "engine/os/interrupts.h"

#include <pthread.h>
#include <signal.h>

namespace vtx::os {
namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool>* gInterrupted = nullptr;
std::atomic<int>* gSignal = nullptr;

extern "C" void OnSignal(int signal) {
  // The number is stored first, so a thread that sees the flag set finds it there.
  gSignal->store(signal);
  gInterrupted->store(true);
}

}  // namespace

void CatchInterrupts(std::atomic<bool>* interrupted, std::atomic<int>* signal) {
  // Set before sigaction: a signal may arrive right after the first call, and OnSignal follows
  // both pointers unchecked.
  gInterrupted = interrupted;
  gSignal = signal;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  // Without SA_RESTART, a read blocked when the signal lands fails with EINTR instead of resuming.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (const int interrupt : kInterrupts) ::sigaction(interrupt, &action, nullptr);
}

struct InterruptsToWorkers::Mask {
  sigset_t set;
};

InterruptsToWorkers::InterruptsToWorkers() : before_(std::make_unique<Mask>()) {
  sigset_t held;
  sigemptyset(&held);
  for (const int interrupt : kInterrupts) sigaddset(&held, interrupt);
  ::pthread_sigmask(SIG_BLOCK, &held, &before_->set);
}

InterruptsToWorkers::~InterruptsToWorkers() { ::pthread_sigmask(SIG_SETMASK, &before_->set, nullptr); }

// A thread inherits its creator's mask, so a worker started while this object lives has these
// signals blocked until it calls this.
void InterruptsToWorkers::TakeThem() const { ::pthread_sigmask(SIG_SETMASK, &before_->set, nullptr); }

}  // namespace vtx::os
