kestrilon_bench(recorded_report
  SOURCES ${CMAKE_SOURCE_DIR}/bench/RecordedReportBench.cpp
  LIBS kestrilon_next_review kestrilon_next_device kestrilon_device_simulation Qt5::Gui)
