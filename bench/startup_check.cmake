# The classic start-up check for sessions without raw packets over 5,000,000 packets in 2,000
# sessions, against the sqlite3 shell running the one-pass check and the probe query.
kestrilon_bench(startup_check
  SOURCES ${CMAKE_SOURCE_DIR}/bench/StartupCheckBench.cpp
  LIBS kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
