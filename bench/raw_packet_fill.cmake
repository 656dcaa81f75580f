# The raw packets of a 1-hour session at Stop against the sqlite3 shell's CSV import; the whole Stop.
kestrilon_bench(raw_packet_fill
  SOURCES ${CMAKE_SOURCE_DIR}/bench/RawPacketFillBench.cpp
  LIBS kestrilon_classic_window kestrilon_device_simulation Qt5::Core)
