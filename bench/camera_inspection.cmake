# The camera reference inspection of a 10-minute 640x480 session against sha256sum of its eight
# files plus a JSON parse of every line of its two JSON-lines files; the encoded camera readback
# of a 1-minute 720p recording against the same 36-argument ffmpeg run by hand plus sha256sum of
# the four media files. The sessions are made with the tests' close fixture.
if(TARGET tests_camera_evidence_support AND TARGET kestrilon_camera_media)
  kestrilon_bench(camera_inspection
    SOURCES ${CMAKE_SOURCE_DIR}/bench/CameraInspectionBench.cpp
    LIBS kestrilon_camera_media kestrilon_camera_evidence tests_camera_evidence_support Qt5::Core)
endif()
