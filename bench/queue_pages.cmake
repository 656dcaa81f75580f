# The incidents page's refresh over 10,000 incidents against the sqlite3 shell running the same
# reads; the bare eight-column query, a keystroke's filter and the dashboard at 1,000 incidents.
kestrilon_bench(queue_pages
  SOURCES ${CMAKE_SOURCE_DIR}/bench/QueuePagesBench.cpp
  LIBS kestrilon_workflow_shell_ui kestrilon_app PkgConfig::SQLITE3 Qt5::Widgets)
