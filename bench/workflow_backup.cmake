# createBackup of a large workflow database against sqlite3 ".backup", integrity_check and sha256sum.
kestrilon_bench(workflow_backup
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WorkflowBackupBench.cpp
  LIBS kestrilon_workflow_service kestrilon_app PkgConfig::SQLITE3 Qt5::Core)
