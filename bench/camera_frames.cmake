kestrilon_bench(camera_frames
  SOURCES ${CMAKE_SOURCE_DIR}/bench/CameraFrameBench.cpp
  LIBS kestrilon_camera_ui Qt5::Widgets)
target_compile_definitions(bench_camera_frames PRIVATE KESTRILON_SOURCE_DIR_FOR_BENCH="${CMAKE_SOURCE_DIR}")
add_dependencies(bench_camera_frames kestrilon_camera_helper)
