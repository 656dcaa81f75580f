kestrilon_bench(chart_channel
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ChartChannelBench.cpp
  LIBS kestrilon_next_store Qt5::Core Qt5::Gui)
