// The module's one request lock, held for each whole HttpExtensionProc call:
// the response text, the source file and the engine's state are module-wide.
// Usable from the moment the module is loaded, by any thread, with no
// constructor run: a constant-initialised std::mutex (request_lock_posix.cpp)
// or an SRWLOCK (request_lock_windows.cpp).
#pragma once

namespace vtx::isapi {

// Waits for and takes the lock; never fails.
void LockRequests();
// Gives back the lock the calling thread holds.
void UnlockRequests();

// Holds the lock for its lifetime.
class RequestLockGuard {
 public:
  RequestLockGuard() { LockRequests(); }
  ~RequestLockGuard() { UnlockRequests(); }
  RequestLockGuard(const RequestLockGuard&) = delete;
  RequestLockGuard& operator=(const RequestLockGuard&) = delete;
};

}  // namespace vtx::isapi
