# The x86_64 toolchain with the posix thread model (std::mutex, std::thread),
# which GoogleTest needs: the build of the cross-compiled unit tests.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
