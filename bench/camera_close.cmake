# Camera close (begin plus finish) and the outcome's verification of a session with a 512 MiB
# video, 60 MiB of capture rows and a 150 MiB camera sidecar, against sha256sum of the seven files.
kestrilon_bench(camera_close
  SOURCES ${CMAKE_SOURCE_DIR}/bench/CameraCloseBench.cpp
  LIBS kestrilon_camera_evidence kestrilon_next_handoff kestrilon_evidence kestrilon_platform Qt5::Core)
