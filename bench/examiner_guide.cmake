kestrilon_bench(examiner_guide
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ExaminerGuideBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
