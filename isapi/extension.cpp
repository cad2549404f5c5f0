// The ISAPI binding of the extension: the two exported entry points. Every
// request runs under one process-wide lock, because the response text, the
// source file and the engine's state it uses are module-wide.
#include <cstring>
#include <mutex>
#include <string>

#include "isapi/httpext.h"
#include "isapi/request.h"

#define VTX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kDescription[] = "MENVO Velltext ISAPI version 2.2 ";
constexpr char kLogText[] = "Delphi DLL Log";

// Held for the whole of each HttpExtensionProc call, WriteClient included.
// VTXISAPI_WITHOUT_REQUEST_LOCK makes a build for the tests only, which
// shows that they notice a missing lock.
#ifndef VTXISAPI_WITHOUT_REQUEST_LOCK
constinit std::mutex gRequestLock;
#endif

// Frees the response text when a call ends, however it ends: a large page
// would otherwise stay allocated in the server until the next request.
class AnswerReleaser {
 public:
  AnswerReleaser() = default;
  ~AnswerReleaser() { vtx::isapi::ReleaseAnswer(); }
  AnswerReleaser(const AnswerReleaser&) = delete;
  AnswerReleaser& operator=(const AnswerReleaser&) = delete;
};

}  // namespace

VTX_EXPORT BOOL GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  if (!pVer) return FALSE;
  pVer->dwExtensionVersion = HSE_VERSION;
  std::memset(pVer->lpszExtensionDesc, 0, sizeof pVer->lpszExtensionDesc);
  std::memcpy(pVer->lpszExtensionDesc, kDescription, sizeof kDescription - 1);
  return TRUE;
}

VTX_EXPORT DWORD HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
  if (!pECB) return HSE_STATUS_ERROR;
  try {
#ifndef VTXISAPI_WITHOUT_REQUEST_LOCK
    std::lock_guard<std::mutex> lock(gRequestLock);
#endif
    const AnswerReleaser release;  // inside the lock: the text is module-wide
    std::memset(pECB->lpszLogData, 0, sizeof pECB->lpszLogData);
    std::memcpy(pECB->lpszLogData, kLogText, sizeof kLogText - 1);
    pECB->dwHttpStatusCode = 200;
    const char* query = pECB->lpszQueryString ? pECB->lpszQueryString : "";

    const std::string& response = vtx::isapi::AnswerQuery(query);
    if (pECB->WriteClient) {
      // The whole answer in one write; the server passes it on at the
      // client's pace, so this may wait (with the lock held) for a slow
      // reader. The server may write back a shorter count or fail; the
      // response has been handed over either way.
      DWORD length = static_cast<DWORD>(response.size());
      pECB->WriteClient(pECB->ConnID, const_cast<char*>(response.data()), &length, 0);
    }
    return HSE_STATUS_SUCCESS;
  } catch (...) {
    // Nothing may unwind into the server. Nothing was sent (the one write is
    // the last step), so the server can answer the failure itself.
    return HSE_STATUS_ERROR;
  }
}
