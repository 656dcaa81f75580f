# Room-audio review of a 512 MiB host-clock recording against sha256sum, and its verified export
# against cp, sync and sha256sum of the copy.
kestrilon_bench(audio_review
  SOURCES ${CMAKE_SOURCE_DIR}/bench/AudioReviewBench.cpp ${CMAKE_SOURCE_DIR}/bench/LargeRoomAudioSession.cpp
  LIBS kestrilon_audio kestrilon_next_handoff kestrilon_evidence kestrilon_platform Qt5::Core)
