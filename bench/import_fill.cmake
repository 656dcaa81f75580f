# DB Import of a two-hour session file in the examination window: how long the click holds the
# window's thread, and its longest stall while the session's writer stores the raw packets.
kestrilon_bench(import_fill
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ImportFillBench.cpp
  LIBS kestrilon_classic_window_ui kestrilon_app Qt5::Widgets)
