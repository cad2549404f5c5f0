// What vtxisapi-host needs from the system where platforms differ: room for
// connections, the root and the module's folder, the signals that stop it or
// that it lets pass, and a module's file name. One file per platform
// (host_system_posix.cpp, host_system_windows.cpp). RaiseConnectionRoom,
// PrepareRoot and IgnoreBrokenPipes change the process: call them from main
// before serving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vtx::isapi {

// Lets the process have as many open connections as the system allows
// (every connection takes a descriptor) and returns how many that leaves
// room for, less what the module, the log and the sources being read take.
std::size_t RaiseConnectionRoom();

// Readies the folder the module at modulePath (already loaded) serves,
// root being --root ("" when not given). On POSIX systems the module serves
// the current directory: root, when given, is entered. On Windows the module
// serves the folder that holds it, as under IIS: root may only name that
// folder (in any spelling) and defaults to it; nothing is entered, the
// current directory playing no part. False with message set to the one line
// that says why the host cannot serve.
bool PrepareRoot(const std::string& root, const std::string& modulePath, std::string& message);

// A write to a client that has gone must fail, not end the process.
void IgnoreBrokenPipes();

// The signals after which the host stops once the requests under way are
// answered, and those it logs and otherwise ignores (none on Windows).
std::vector<int> StopSignals();
std::vector<int> IgnoredSignals();

// Whether the listening socket takes SO_REUSEADDR: on POSIX systems it lets
// a restarted host bind while connections of the last one linger; on
// Windows it would let another program bind the port in use.
bool ReuseListeningAddress();

// Makes the C library give blocks of a megabyte or more back to the
// system when they are freed, so that one large page does not leave the
// host large for its life (Windows' heap does so by itself).
void ReturnLargeBlocksToTheSystem();

// Bytes written to the connected socket that are still in its send queue,
// not yet acknowledged by the client; -1 where the system does not tell.
std::int64_t UnsentBytes(std::uintptr_t socket);

// The environment variable that names the folder for temporary files:
// TMPDIR on POSIX systems, TEMP on Windows.
const char* TemporaryFolderVariable();

// The file name at the end of path: after its last "/" (on Windows also "\"
// or a drive's ":").
std::string FileNameOf(const std::string& path);

}  // namespace vtx::isapi
