kestrilon_bench(session_journal
  SOURCES ${CMAKE_SOURCE_DIR}/bench/SessionJournalBench.cpp
  LIBS kestrilon_next_device kestrilon_device_simulation Qt5::Core)
