kestrilon_bench(office_worklist
  SOURCES ${CMAKE_SOURCE_DIR}/bench/OfficeWorklistBench.cpp
  LIBS kestrilon_next_store Qt5::Core)
