# The office at 10,000 incidents: sign-in to the office window, each page's refresh against its
# bare query in the sqlite3 shell, and an incident's save with its refreshes.
kestrilon_bench(office_pages
  SOURCES ${CMAKE_SOURCE_DIR}/bench/OfficePagesBench.cpp
  LIBS kestrilon_workflow_shell_window kestrilon_workflow_admin_ui kestrilon_workflow_incident_ui kestrilon_app
       PkgConfig::SQLITE3 Qt5::Widgets)
