kestrilon_bench(mark_writer
  SOURCES ${CMAKE_SOURCE_DIR}/bench/MarkWriterBench.cpp
  LIBS kestrilon_classic_window_ui tests_classic_window_ui_support kestrilon_device_simulation tests_workflow_service_support
       tests_workflow_repositories_support kestrilon_app Qt5::Widgets PkgConfig::SQLITE3)
