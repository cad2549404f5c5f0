// The ISAPI 1.0 extension interface as a web server and an extension share
// it: the version record, the per-request control block with its server
// callbacks, and the constants an extension uses. Written for this project
// from the interface's published description (member order and widths as
// published); plain C layout so that host and module agree across the
// module loader. Entry points and callbacks are WINAPI: __stdcall on 32-bit
// Windows, as the server calls them, and the default convention elsewhere.
#pragma once

#ifdef _WIN32
// The system's own types, so that the entry points match the server's
// declarations exactly (DWORD is unsigned long there).
#include <windows.h>
typedef LPVOID HCONN;  // the server's handle of one request, pointer-sized
// The module's .def file lists its exports; the names stay undecorated in
// both bitnesses.
#define HSE_EXPORT
#else
#include <stdint.h>
typedef uint32_t DWORD;  // always 32 bits wide
typedef int BOOL;
typedef void* HCONN;     // the server's handle of one request, pointer-sized
typedef char* LPSTR;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef unsigned char* LPBYTE;
#define WINAPI
#define HSE_EXPORT __attribute__((visibility("default")))
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define HSE_VERSION_MAJOR 1
#define HSE_VERSION_MINOR 0
// ISAPI version as dwExtensionVersion and dwVersion carry it: major in the
// high 16 bits, minor in the low 16 bits.
#define HSE_VERSION (((DWORD)HSE_VERSION_MAJOR << 16) | (DWORD)HSE_VERSION_MINOR)

#define HSE_MAX_EXT_DLL_NAME_LEN 256  // bytes of lpszExtensionDesc
#define HSE_LOG_BUFFER_LEN 80         // bytes of lpszLogData

// Results of HttpExtensionProc.
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

typedef struct _HSE_VERSION_INFO {
  DWORD dwExtensionVersion;
  char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

typedef BOOL(WINAPI* PFN_GETSERVERVARIABLE)(HCONN hConn, LPSTR lpszVariableName, LPVOID lpvBuffer,
                                            LPDWORD lpdwSize);
typedef BOOL(WINAPI* PFN_WRITECLIENT)(HCONN ConnID, LPVOID Buffer, LPDWORD lpdwBytes,
                                      DWORD dwReserved);
typedef BOOL(WINAPI* PFN_READCLIENT)(HCONN ConnID, LPVOID lpvBuffer, LPDWORD lpdwSize);
typedef BOOL(WINAPI* PFN_SERVERSUPPORTFUNCTION)(HCONN hConn, DWORD dwHSERequest, LPVOID lpvBuffer,
                                                LPDWORD lpdwSize, LPDWORD lpdwDataType);

// One request as the server hands it to the extension. The server owns the
// block and everything it points to for the duration of HttpExtensionProc.
typedef struct _EXTENSION_CONTROL_BLOCK {
  DWORD cbSize;                          // size of this structure
  DWORD dwVersion;                       // HSE_VERSION of the server
  HCONN ConnID;                          // passed back to every callback
  DWORD dwHttpStatusCode;                // set by the extension
  char lpszLogData[HSE_LOG_BUFFER_LEN];  // set by the extension, zero-terminated
  LPSTR lpszMethod;
  LPSTR lpszQueryString;                 // undecoded, "" when there is none
  LPSTR lpszPathInfo;
  LPSTR lpszPathTranslated;
  DWORD cbTotalBytes;                    // request body length
  DWORD cbAvailable;                     // bytes of it at lpbData
  LPBYTE lpbData;
  LPSTR lpszContentType;
  PFN_GETSERVERVARIABLE GetServerVariable;
  PFN_WRITECLIENT WriteClient;
  PFN_READCLIENT ReadClient;
  PFN_SERVERSUPPORTFUNCTION ServerSupportFunction;
} EXTENSION_CONTROL_BLOCK, *LPEXTENSION_CONTROL_BLOCK;

// The two entry points a server looks up in an extension.
typedef BOOL(WINAPI* PFN_GETEXTENSIONVERSION)(HSE_VERSION_INFO* pVer);
typedef DWORD(WINAPI* PFN_HTTPEXTENSIONPROC)(EXTENSION_CONTROL_BLOCK* pECB);

#ifdef __cplusplus
}  // extern "C"
#endif
