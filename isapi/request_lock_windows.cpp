#include "isapi/request_lock.h"

#include <windows.h>

namespace vtx::isapi {
namespace {

// An SRWLOCK is plain data with a constant initialiser; std::mutex over the
// MinGW thread library cannot be constant-initialised.
SRWLOCK gRequestLock = SRWLOCK_INIT;

}  // namespace

void LockRequests() { ::AcquireSRWLockExclusive(&gRequestLock); }
void UnlockRequests() { ::ReleaseSRWLockExclusive(&gRequestLock); }

}  // namespace vtx::isapi
