kestrilon_bench(host_replay_open
  SOURCES ${CMAKE_SOURCE_DIR}/bench/HostReplayOpenBench.cpp
  LIBS kestrilon_classic kestrilon_next_evidence kestrilon_acquisition_ui Qt5::Widgets)
