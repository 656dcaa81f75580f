# One review-queue refresh and one operational analytics computation over 200 incidents of three
# exams each, against the bare SQLite C API reading the same rows in the same run.
kestrilon_bench(review_queue_analytics
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ReviewQueueAnalyticsBench.cpp
  LIBS kestrilon_workflow_admin_ui kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
