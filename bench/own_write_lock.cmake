# The longest write-lock hold of each of the program's own writers, and the window's longest
# stall for a save, a Start and a sign-out while Stop's raw fill of a two-hour chart runs.
kestrilon_bench(own_write_lock
  SOURCES ${CMAKE_SOURCE_DIR}/bench/OwnWriteLockBench.cpp
  LIBS kestrilon_classic_window kestrilon_acquisition kestrilon_device_simulation kestrilon_workflow_service
       tests_workflow_repositories_support PkgConfig::SQLITE3 Qt5::Gui)
