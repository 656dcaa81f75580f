# The classic start-up over 2,000 one-hour sessions without raw packets: the time to a window that
# answers against a start with nothing to fill, and the window's longest stall while the fill runs.
kestrilon_bench(startup_raw_fill
  SOURCES ${CMAKE_SOURCE_DIR}/bench/StartupRawFillBench.cpp
  LIBS kestrilon_app_ui kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
