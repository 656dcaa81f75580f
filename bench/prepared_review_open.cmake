# The examination window's review of a one-hour prepared session (room audio, source clock,
# camera rows) against sha256sum of the same files. The session is made by the tests' fixtures.
if(TARGET kestrilon_classic_window_ui AND TARGET tests_next_evidence_indexed_support AND TARGET tests_audio_support)
  kestrilon_bench(prepared_review_open
    SOURCES ${CMAKE_SOURCE_DIR}/bench/PreparedReviewOpenBench.cpp
    LIBS kestrilon_classic_window_ui tests_next_evidence_indexed_support tests_next_handoff_support tests_audio_support
         kestrilon_next_handoff_finalization kestrilon_acquisition kestrilon_workflow_service kestrilon_app Qt5::Widgets)
endif()
