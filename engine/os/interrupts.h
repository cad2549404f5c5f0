// How the user interrupts a run: SIGINT, SIGTERM and SIGHUP on POSIX; Ctrl-C
// (SIGINT), Ctrl-Break (SIGBREAK) and SIGTERM on Windows. A program catches
// them once, and the handler sets flags that the batch reads between lines.
// CatchInterrupts is called by the main thread before any worker starts.
#pragma once

#include <atomic>
#include <memory>

namespace vtx::os {

// Sets *interrupted (and *signal to the signal's number) on the first
// interrupt; the second one ends the program as the system would.
void CatchInterrupts(std::atomic<bool>* interrupted, std::atomic<int>* signal);

// While it lives, the interrupts go to the worker threads rather than to
// the thread that made it, so that a worker blocked in a read is woken by
// one (POSIX); nothing to do on Windows, where a handler thread of its own
// takes them. Each worker calls TakeThem as it starts.
class InterruptsToWorkers {
 public:
  InterruptsToWorkers();
  ~InterruptsToWorkers();
  InterruptsToWorkers(const InterruptsToWorkers&) = delete;
  InterruptsToWorkers& operator=(const InterruptsToWorkers&) = delete;

  void TakeThem() const;

 private:
  struct Mask;
  std::unique_ptr<Mask> before_;  // the calling thread's signal mask before (POSIX)
};

}  // namespace vtx::os
