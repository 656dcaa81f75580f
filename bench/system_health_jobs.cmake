# The System Health page's long jobs at office scale: the GUI thread's longest stall during Create
# Backup and Validate Backup, and another program's saves while the integrity check or a backup runs.
kestrilon_bench(system_health_jobs
  SOURCES ${CMAKE_SOURCE_DIR}/bench/SystemHealthJobsBench.cpp
  LIBS kestrilon_workflow_admin_ui kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
