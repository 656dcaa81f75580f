# loadIncidentWorkspace of a large incident against the sqlite3 shell running the same SELECTs.
kestrilon_bench(workspace_load
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WorkspaceLoadBench.cpp
  LIBS kestrilon_workflow_service kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
