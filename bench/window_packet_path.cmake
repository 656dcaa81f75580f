kestrilon_bench(window_packet_path
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WindowPacketPathBench.cpp ${CMAKE_SOURCE_DIR}/tests/acquisition/FrameGenerator.cpp
  LIBS kestrilon_classic_window Qt5::Core)
target_include_directories(bench_window_packet_path PRIVATE ${CMAKE_SOURCE_DIR}/tests/acquisition)
target_compile_definitions(bench_window_packet_path PRIVATE KESTRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
