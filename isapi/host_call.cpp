/*
 * Runs an ISAPI extension on one request and gathers what it leaves behind. CallExtension puts a
 * CallContext on its stack and passes its address out as ConnID; WriteClient and GetServerVariable
 * get that handle back and reach the sink and the request through it. The context, the string
 * copies and the block are all locals, so the pointers in the block hold only until CallExtension
 * returns.
 */
#include "isapi/host_call.h"

#include <cstring>
#include <string_view>

namespace vtx::isapi {
namespace {

struct CallContext {
  const ExtensionRequest* request;
  ResponseSink* sink;
  std::uint64_t bytesWritten = 0;
};

CallContext* ContextOf(HCONN connection) { return static_cast<CallContext*>(connection); }

BOOL WINAPI WriteClientCallback(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD /*reserved*/) {
  CallContext* context = ContextOf(connection);
  if (!context || !bytes || (!buffer && *bytes != 0)) return FALSE;
  // Has to come before the sink is asked: a failed Write sets *bytes to 0, and the offered count
  // would be lost.
  context->bytesWritten += *bytes;
  // An empty write succeeds without reaching the sink; the check above lets buffer be null in this
  // case.
  if (*bytes == 0) return TRUE;
  if (!context->sink->Write(std::string_view(static_cast<const char*>(buffer), *bytes))) {
    // Whatever part of them went out, the answer is broken: the extension
    // should stop writing.
    *bytes = 0;
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI ReadClientCallback(HCONN connection, LPVOID /*buffer*/, LPDWORD size) {
  // The whole body is already at lpbData; nothing more is to come.
  if (!ContextOf(connection) || !size) return FALSE;
  *size = 0;
  return TRUE;
}

// The few server variables a CGI-minded extension asks for.
BOOL WINAPI GetServerVariableCallback(HCONN connection, LPSTR name, LPVOID buffer, LPDWORD size) {
  CallContext* context = ContextOf(connection);
  if (!context || !name || !size) return FALSE;
  const ExtensionRequest& request = *context->request;
  const std::string_view variable(name);
  std::string value;
  if (variable == "REQUEST_METHOD") {
    value = request.method;
  } else if (variable == "QUERY_STRING") {
    value = request.query;
  } else if (variable == "PATH_INFO" || variable == "SCRIPT_NAME" || variable == "URL") {
    value = request.path;
  } else if (variable == "SERVER_PROTOCOL") {
    value = request.protocol;
  } else if (variable == "REMOTE_ADDR") {
    value = request.remoteAddress;
  } else if (variable == "CONTENT_TYPE") {
    value = request.contentType;
  } else if (variable == "CONTENT_LENGTH") {
    value = std::to_string(request.body.size());
  } else if (variable == "SERVER_SOFTWARE") {
    value = "vtxisapi-host";
  } else {
    return FALSE;
  }
  // Counts the closing zero byte, so "GET" needs 4. A null or too small buffer fails with this
  // number in *size, so a caller can ask for the size first and then call again; an unknown name
  // leaves *size as it was.
  const DWORD needed = static_cast<DWORD>(value.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return FALSE;
  }
  std::memcpy(buffer, value.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL WINAPI ServerSupportFunctionCallback(HCONN, DWORD, LPVOID, LPDWORD, LPDWORD) { return FALSE; }

}  // namespace

ExtensionResult CallExtension(const ExtensionModule& module, const ExtensionRequest& request,
                              ResponseSink& sink) {
  CallContext context{&request, &sink};
  // The block points at writable copies: the interface declares the
  // strings as modifiable.
  std::string method = request.method;
  std::string query = request.query;
  std::string path = request.path;
  std::string translated;
  std::string contentType = request.contentType;
  std::string body = request.body;

  // Zeroed, so that lpszLogData reads as an empty text when the extension writes none.
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = HSE_VERSION;
  // ContextOf casts this back unchecked, so it must stay the address of a CallContext.
  ecb.ConnID = &context;
  ecb.dwHttpStatusCode = 0;
  ecb.lpszMethod = method.data();
  ecb.lpszQueryString = query.data();
  ecb.lpszPathInfo = path.data();
  ecb.lpszPathTranslated = translated.data();
  ecb.cbTotalBytes = static_cast<DWORD>(body.size());
  ecb.cbAvailable = static_cast<DWORD>(body.size());
  ecb.lpbData = reinterpret_cast<LPBYTE>(body.data());
  ecb.lpszContentType = contentType.data();
  ecb.GetServerVariable = GetServerVariableCallback;
  ecb.WriteClient = WriteClientCallback;
  ecb.ReadClient = ReadClientCallback;
  ecb.ServerSupportFunction = ServerSupportFunctionCallback;

  ExtensionResult result;
  result.status = module.HttpExtensionProc(ecb);
  result.httpStatusCode = ecb.dwHttpStatusCode;
  // The extension may fill lpszLogData to its last byte, so the search for the zero stops at the
  // size of the array.
  result.logText.assign(ecb.lpszLogData, ::strnlen(ecb.lpszLogData, sizeof ecb.lpszLogData));
  result.bytesWritten = context.bytesWritten;
  return result;
}

}  // namespace vtx::isapi
