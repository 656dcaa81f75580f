# One findings tab exam load on the scripted examined incident (three charts of raw packets,
# both analytics layers, reviews, chart scores and a finalized finding).
kestrilon_bench(findings_tab
  SOURCES ${CMAKE_SOURCE_DIR}/bench/FindingsTabBench.cpp
  LIBS kestrilon_workflow_exam_ui tests_workflow_exam_support kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
