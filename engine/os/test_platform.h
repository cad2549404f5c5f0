// For the tests of what only a POSIX system has (/dev/full, a directory's
// descriptor, symbolic links anyone may make): skips the running test on
// Windows with the reason, so that the Windows run lists it as skipped, by
// name, instead of leaving it out.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define VTX_LINUX_ONLY(reason) GTEST_SKIP() << "Linux only: " << (reason)
#else
#define VTX_LINUX_ONLY(reason) static_cast<void>(0)
#endif
