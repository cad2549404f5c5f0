# Shared part of the MinGW-w64 toolchain files: Windows programs built on
# Debian with the "-posix" compilers (the "-win32" ones have no std::thread or
# std::mutex in GCC 12). Include it after setting VTX_MINGW_TRIPLET.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 6.1)

set(CMAKE_C_COMPILER ${VTX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VTX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VTX_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${VTX_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VTX_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

# Headers and libraries come from the target's sysroot only, so that no Linux
# library (GoogleTest, Boost's compiled parts, Qt) is picked up by mistake;
# programs (the compilers' helpers, python) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VTX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, so that each program and DLL imports only system
# DLLs: no libstdc++-6.dll, libgcc_s_*.dll or libwinpthread-1.dll beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The test emulator (Wine, with a prefix inside the build folder) is set up by
# the top-level CMakeLists.txt, which knows the build folder.
