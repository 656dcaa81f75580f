kestrilon_bench(chart_redraw
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ChartRedrawBench.cpp
  LIBS kestrilon_acquisition_ui Qt5::Widgets)
