kestrilon_bench(strict_json
  SOURCES ${CMAKE_SOURCE_DIR}/bench/StrictJsonBench.cpp
  LIBS kestrilon_evidence Qt5::Core)
