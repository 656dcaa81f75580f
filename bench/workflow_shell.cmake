# The office shell's refresh of its queue pages after a saved incident workspace at 1,000
# incidents, and the presentation guard's passes after a burst of resize events.
kestrilon_bench(workflow_shell
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WorkflowShellBench.cpp
  LIBS kestrilon_workflow_shell_window kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
