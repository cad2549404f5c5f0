#include "isapi/request_lock.h"

#include <mutex>

namespace vtx::isapi {
namespace {

// constinit: initialised when the module is mapped, not by a constructor.
constinit std::mutex gRequestLock;

}  // namespace

void LockRequests() { gRequestLock.lock(); }
void UnlockRequests() { gRequestLock.unlock(); }

}  // namespace vtx::isapi
