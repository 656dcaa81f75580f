# The atomic analysis-run save against the bare SQLite C API writing the same rows.
kestrilon_bench(atomic_analysis_save
  SOURCES ${CMAKE_SOURCE_DIR}/bench/AtomicAnalysisSaveBench.cpp
  LIBS kestrilon_next_analysis_save kestrilon_next_analysis_records kestrilon_workflow_service
       tests_workflow_repositories_support kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
