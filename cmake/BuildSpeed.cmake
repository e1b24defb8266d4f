# Build time on a small machine: each target compiles its sources in batches (CMake unity
# builds), so the Qt, standard library and GoogleTest code that every source pulls in is
# parsed and generated once per batch instead of once per source. A source that cannot share
# a batch sets SKIP_UNITY_BUILD_INCLUSION where it is listed, saying why.
# KLV05_UNITY=OFF builds one source at a time (to check that every file includes what it
# uses, or to bisect a compile error).
include_guard(GLOBAL)

option(KLV05_UNITY "Compile each target's sources in batches" ON)
set(KLV05_UNITY_BATCH 8 CACHE STRING "Sources per batch of a unity build")

if(KLV05_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KLV05_UNITY_BATCH})
endif()
