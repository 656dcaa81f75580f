# The examination report's PDF on the scripted exam (three charts, both layers archived, 1000
# buckets per channel) against printing the finished document with QPdfWriter alone.
kestrilon_bench(report_pdf
  SOURCES ${CMAKE_SOURCE_DIR}/bench/ReportPdfBench.cpp
  LIBS kestrilon_workflow_exam tests_workflow_exam_support kestrilon_app PkgConfig::SQLITE3 Qt5::Gui)
