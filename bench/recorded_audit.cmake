kestrilon_bench(recorded_audit
  SOURCES ${CMAKE_SOURCE_DIR}/bench/RecordedAuditBench.cpp
  LIBS kestrilon_next_device kestrilon_device_simulation Qt5::Core)
