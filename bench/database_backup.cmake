# A verified edition database backup against sqlite3's VACUUM INTO, integrity check and sha256sum.
kestrilon_bench(database_backup
  SOURCES ${CMAKE_SOURCE_DIR}/bench/DatabaseBackupBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
