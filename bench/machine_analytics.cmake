# runMachineAnalytics over 2,500,000 raw rows against the sqlite3 shell's CSV export through gzip.
kestrilon_bench(machine_analytics
  SOURCES ${CMAKE_SOURCE_DIR}/bench/MachineAnalyticsBench.cpp
  LIBS kestrilon_workflow_service tests_workflow_service_support tests_workflow_repositories_support
       kestrilon_app Qt5::Core)
