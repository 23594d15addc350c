# Cross-compiling clockdrift for 64-bit Windows with the MinGW-w64 toolchain as Debian packages it
# (x86_64-w64-mingw32-gcc-posix, -g++-posix, -windres). Used by the "mingw" preset.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLET x86_64-w64-mingw32)
# The compilers of the POSIX thread model: GoogleTest (platform_contract_tests.exe) needs the
# threading parts of libstdc++ that Debian's default, the win32 model, leaves out. Linked
# statically (below), the program still imports no threading DLL.
set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

# Libraries and headers come from the toolchain's own sysroot only, programs from the build host.
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: the GCC runtime and libstdc++ linked in, so that it runs on a machine
# (or in a Wine prefix) without the toolchain's DLLs. The system DLLs (dsound, winmm, user32,
# kernel32, msvcrt) are still imported from the platform.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
