# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers (package
# g++-mingw-w64-x86-64-posix). The posix-thread variant is the one whose C++ library has
# std::thread and std::mutex; the win32-thread variant lacks them.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The program is linked statically (C and C++ runtimes, winpthreads), so it needs no DLL
# besides those of the system. Test programs run under Wine when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZIRPEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZIRPEL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZIRPEL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZIRPEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZIRPEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here run through Wine (tests, and the test discovery of GoogleTest). A
# prefix of its own beside the build keeps the user's ~/.wine out of it; the caller may
# give another emulator on the command line.
find_program(ZIRPEL_WINE wine)
if(ZIRPEL_WINE AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix ${ZIRPEL_WINE})
endif()
