# Reading 1,000,000 rawpacket rows (typed or as text) against the sqlite3 shell.
kestrilon_bench(sqlite_read
  SOURCES ${CMAKE_SOURCE_DIR}/bench/SqliteReadBench.cpp
  LIBS kestrilon_app Qt5::Core)
