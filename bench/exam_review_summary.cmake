kestrilon_bench(exam_review_summary
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ExamReviewSummaryBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
