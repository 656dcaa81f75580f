kestrilon_bench(store_sealed
  SOURCES ${CMAKE_SOURCE_DIR}/bench/StoreSealedBench.cpp
  LIBS kestrilon_next_store PkgConfig::SQLITE3 Qt5::Core)
