# One PostExamAnalyticsTab::reloadAnalytics on the scripted examination against the same rows
# read by the bare SQLite C API.
kestrilon_bench(post_exam_analytics
  SOURCES ${CMAKE_SOURCE_DIR}/bench/PostExamAnalyticsBench.cpp
  LIBS kestrilon_workflow_exam_ui tests_workflow_exam_support tests_workflow_service_support
       tests_workflow_repositories_support kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
