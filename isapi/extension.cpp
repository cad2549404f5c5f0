// The ISAPI binding of the extension: the two exported entry points. Every
// request runs under the module's one request lock (isapi/request_lock.h)
// and reads its source from the module's serving folder
// (isapi/serving_folder.h).
#include <cstdlib>
#include <cstring>
#include <string>

#include "isapi/httpext.h"
#include "isapi/request.h"
#include "isapi/request_lock.h"
#include "isapi/serving_folder.h"

#define VTX_EXPORT extern "C" HSE_EXPORT

namespace {

constexpr char kDescription[] = "MENVO Velltext ISAPI version 2.2 ";
constexpr char kLogText[] = "Delphi DLL Log";

// Held for the whole of each HttpExtensionProc call, WriteClient included.
// VTXISAPI_WITHOUT_REQUEST_LOCK makes a build for the tests only, which
// shows that they notice a missing lock.
#ifndef VTXISAPI_WITHOUT_REQUEST_LOCK
using RequestLock = vtx::isapi::RequestLockGuard;
#else
struct RequestLock {};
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

VTX_EXPORT BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* pVer) {
  if (!pVer) return FALSE;
  pVer->dwExtensionVersion = HSE_VERSION;
  std::memset(pVer->lpszExtensionDesc, 0, sizeof pVer->lpszExtensionDesc);
  std::memcpy(pVer->lpszExtensionDesc, kDescription, sizeof kDescription - 1);
  return TRUE;
}

VTX_EXPORT DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* pECB) {
  if (!pECB) return HSE_STATUS_ERROR;
  try {
    [[maybe_unused]] const RequestLock lock;
    const AnswerReleaser release;  // inside the lock: the text is module-wide
    std::memset(pECB->lpszLogData, 0, sizeof pECB->lpszLogData);
    std::memcpy(pECB->lpszLogData, kLogText, sizeof kLogText - 1);
    const char* query = pECB->lpszQueryString ? pECB->lpszQueryString : "";
    // The page the server's environment asks for (the classic one for a
    // value that names none; vtxisapi-host refuses to start with one).
    const vtx::ServedFormat format =
        vtx::ServedFormatNamed(std::getenv("VELLTEXT_FORMAT")).value_or(vtx::ServedFormat::kClassic);
    unsigned status = 200;
    const std::string& response = vtx::isapi::AnswerQuery(query, vtx::isapi::OpenServedSource, format, &status);
    pECB->dwHttpStatusCode = status;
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
