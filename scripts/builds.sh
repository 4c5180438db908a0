# The CMake configurations the scripts build, one home for their options:
# scripts/test and scripts/fuzz build them, and scripts/check-deps configures
# each of them to see that everything they look for is installed.
# Sourced; the sourcing script sets `root` (the source tree) before.
korvo_builds=(release asan tsan windows fuzz)
release_options=(-DCMAKE_BUILD_TYPE=Release -DKORVO_WERROR=ON)
asan_options=(-DCMAKE_BUILD_TYPE=Debug -DKORVO_ASAN=ON -DKORVO_BENCH=OFF -DKORVO_WERROR=ON)
tsan_options=(-DCMAKE_BUILD_TYPE=Debug -DKORVO_TSAN=ON -DKORVO_BENCH=OFF -DKORVO_WERROR=ON)
windows_options=(-DCMAKE_BUILD_TYPE=Release
                 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake")
fuzz_options=(-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
              -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVO_FUZZ=ON)
