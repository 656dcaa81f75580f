# The window thread's longest hold in each round of the classic session list over 25,000 sessions
# of 2,500 customers with a chart file each (open, a key, the searches, close), beside the sqlite3
# shell running the list's join on the same file.
kestrilon_bench(session_list
  SOURCES ${CMAKE_SOURCE_DIR}/bench/SessionListBench.cpp
  LIBS kestrilon_classic_ui kestrilon_classic kestrilon_app Qt5::Widgets)
