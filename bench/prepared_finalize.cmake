# The window's finalization at Stop of a one-hour prepared session (source clock, mono 48 kHz room
# audio) against sha256sum of the same files.
if(TARGET tests_next_handoff_support AND TARGET tests_classic_window_support)
  kestrilon_bench(prepared_finalize
    SOURCES ${CMAKE_SOURCE_DIR}/bench/PreparedFinalizeBench.cpp
    LIBS kestrilon_classic_window tests_classic_window_support tests_next_handoff_support tests_audio_support
         kestrilon_next_handoff_finalization kestrilon_acquisition kestrilon_app Qt5::Core)
endif()
