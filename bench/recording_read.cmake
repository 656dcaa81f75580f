# The holding read of the native recording read job over a one-hour "native-prepared-session-6"
# session against sha256sum of the same files.
if(TARGET kestrilon_recording_read AND TARGET tests_next_evidence_indexed_support AND TARGET tests_audio_support)
  kestrilon_bench(recording_read
    SOURCES ${CMAKE_SOURCE_DIR}/bench/RecordingReadBench.cpp
    LIBS kestrilon_recording_read tests_next_evidence_indexed_support tests_next_handoff_support tests_audio_support
         kestrilon_next_handoff_finalization kestrilon_acquisition kestrilon_app Qt5::Widgets)
endif()
