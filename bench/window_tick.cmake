kestrilon_bench(window_tick
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WindowTickBench.cpp
  LIBS kestrilon_classic_window_ui Qt5::Widgets)
