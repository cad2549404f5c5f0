// What vtxcgi takes from the process it runs in, where platforms differ:
// how the web server hands over the parameters, how the standard streams
// are readied for raw response bytes, and whether a descriptor takes writes.
//
// One implementation per platform (process_posix.cpp, process_windows.cpp).
// No state of its own; PrepareStandardStreams changes process-wide settings
// and is called once, before anything is written.
#pragma once

#include <string>
#include <vector>

namespace vtx::cgi {

// The parameters the server gave this process, up to the first empty one:
// argv as given on POSIX systems; on Windows the process's command line cut
// by SplitCommandLine, as the server wrote it (argc and argv unused).
std::vector<std::string> ProcessParameters(int argc, const char* const* argv);

// Readies the standard streams: a client that goes away surfaces as a
// failed write, never as death by signal, and standard output passes bytes
// unchanged (no line-end translation).
void PrepareStandardStreams();

// True when fd is open for writing.
bool IsWritable(int fd);

}  // namespace vtx::cgi
