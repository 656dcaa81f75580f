kestrilon_bench(device_engine
  SOURCES ${CMAKE_SOURCE_DIR}/bench/DeviceEngineBench.cpp ${CMAKE_SOURCE_DIR}/tests/acquisition/FrameGenerator.cpp
          ${CMAKE_SOURCE_DIR}/tests/acquisition/FakeBleAdapter.cpp
  LIBS kestrilon_acquisition Qt5::Core)
