kestrilon_bench(chart_image_export
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ChartImageExportBench.cpp
  LIBS kestrilon_classic Qt5::Gui)
