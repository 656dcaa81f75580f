# A native recovery archive's creation and verification against tar, sha256sum and VACUUM INTO.
# The prepared session is made by the hand-off test fixture, so the bench needs the tests' support.
if(TARGET kestrilon_next_native_recovery AND TARGET tests_next_handoff_support)
  kestrilon_bench(native_recovery
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/NativeRecoveryBench.cpp
    LIBS kestrilon_next_native_recovery tests_next_handoff_support Qt5::Core Qt5::Test)
  target_compile_definitions(bench_native_recovery PRIVATE KESTRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
