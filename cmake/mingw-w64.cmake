# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KESA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KESA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KESA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KESA_MINGW_TRIPLE}-windres)

# Only the cross toolchain's own tree is searched for headers and libraries, never /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${KESA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libstdc++, libgcc and winpthread linked in, so each .exe needs only Windows' own DLLs.
# GCC 12 makes std::type_info::operator== inline in C++23 while the static libstdc++ also
# exports it (GCC bug 110572); both are the same code, so the linker may keep either.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")
