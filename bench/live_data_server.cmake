kestrilon_bench(live_data_server
  SOURCES ${CMAKE_SOURCE_DIR}/bench/LiveDataServerBench.cpp
  LIBS kestrilon_acquisition Qt5::Core)
