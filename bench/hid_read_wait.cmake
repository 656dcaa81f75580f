# libhidtap: CPU cost of a ReadHID that waits (1 ms polls) on the fake device.
kestrilon_bench(hid_read_wait
  SOURCES ${CMAKE_SOURCE_DIR}/bench/HidReadWaitBench.cpp
  LIBS hidtap_core Qt5::Core) # Qt only for the shared precompiled header
