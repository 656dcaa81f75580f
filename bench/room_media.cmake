# Room media: verification of a 60-second 1080p capture against the same tools run by hand, and
# verifyRoomMediaReceipt of a 512 MiB recording and its WAV against sha256sum.
kestrilon_bench(room_media
  SOURCES ${CMAKE_SOURCE_DIR}/bench/RoomMediaBench.cpp
  LIBS kestrilon_next_room_media kestrilon_evidence kestrilon_platform Qt5::Core)
