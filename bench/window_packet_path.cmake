kestrilon_bench(window_packet_path
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WindowPacketPathBench.cpp
  LIBS kestrilon_classic_window Qt5::Core)
target_compile_definitions(bench_window_packet_path PRIVATE KESTRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  KESTRILON_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(bench_window_packet_path kestrilon-device-simulator)
