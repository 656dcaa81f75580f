# The MP4 sample table audit of a 10-minute 720p H.264 file against ffprobe's packet listing, and the
# packet-and-configuration readback (owned stream copy included) against ffprobe's packet listing
# with SHA-256 data hashes. The file is made once by the benchmark.
if(TARGET tests_camera_evidence_support AND TARGET kestrilon_camera_media)
  kestrilon_bench(mp4_audit
    SOURCES ${CMAKE_SOURCE_DIR}/bench/Mp4AuditBench.cpp
    LIBS kestrilon_camera_media kestrilon_camera_evidence tests_camera_evidence_support Qt5::Core)
endif()
