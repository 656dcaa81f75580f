# Room-audio close and evidence verification of a 512 MiB host-clock recording, against sha256sum.
kestrilon_bench(audio_close
  SOURCES ${CMAKE_SOURCE_DIR}/bench/AudioCloseBench.cpp ${CMAKE_SOURCE_DIR}/bench/LargeRoomAudioSession.cpp
  LIBS kestrilon_audio kestrilon_next_handoff kestrilon_evidence kestrilon_platform Qt5::Core)
