# Inserting 100,000 exam question events through the repository against the bare C API.
kestrilon_bench(exam_question_events
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ExamQuestionEventInsertBench.cpp
  LIBS kestrilon_workflow_repositories kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
