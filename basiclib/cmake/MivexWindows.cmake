# The thread library built for Windows with MinGW-w64 (included from the
# top-level CMakeLists.txt when cross-compiling for Windows): mivex.dll, its
# tests and its benchmark. Debian ships GoogleTest for Windows only as
# source, so it is built here with the same compiler.

# The DLL sits beside the programs that load it, so that Windows (and Wine)
# find it without a search path.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Programs carry the compiler's runtime (libstdc++, libgcc, winpthread)
# inside, so that they run with nothing installed beside them.
add_link_options(-static)

# Test names tell these runs from the Linux ones in ctest's output.
set(KORVO_TEST_PREFIX "windows.")

set(KORVO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree (Debian package googletest)")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Its own CMake files define the GTest:: targets that the tests link.
add_subdirectory(${KORVO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_BINARY_DIR}/basiclib)
if(KORVO_BENCH)
    add_subdirectory(${CMAKE_SOURCE_DIR}/bench/mivex ${CMAKE_BINARY_DIR}/bench/mivex)
endif()
