kestrilon_bench(mark_writer
  SOURCES ${CMAKE_SOURCE_DIR}/bench/MarkWriterBench.cpp
  LIBS kestrilon_classic_window_ui Qt5::Widgets PkgConfig::SQLITE3)
