kestrilon_bench(camera_record
  SOURCES ${CMAKE_SOURCE_DIR}/bench/CameraRecordBench.cpp
  LIBS kestrilon_camera_ui Qt5::Widgets)
