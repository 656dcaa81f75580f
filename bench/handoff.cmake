kestrilon_bench(handoff_backup
  SOURCES ${CMAKE_SOURCE_DIR}/bench/HandoffBackupBench.cpp
  LIBS kestrilon_next_handoff kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
kestrilon_bench(prepared_read
  SOURCES ${CMAKE_SOURCE_DIR}/bench/PreparedReadBench.cpp
  LIBS kestrilon_next_handoff kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
