kestrilon_bench(recording_analysis
  SOURCES ${CMAKE_SOURCE_DIR}/bench/RecordingAnalysisBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
