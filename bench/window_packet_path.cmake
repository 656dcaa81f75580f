kestrilon_bench(window_packet_path
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WindowPacketPathBench.cpp
  LIBS kestrilon_classic_window kestrilon_device_simulation Qt5::Core)
target_compile_definitions(bench_window_packet_path PRIVATE KESTRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
