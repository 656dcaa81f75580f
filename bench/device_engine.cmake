kestrilon_bench(device_engine
  SOURCES ${CMAKE_SOURCE_DIR}/bench/DeviceEngineBench.cpp ${CMAKE_SOURCE_DIR}/tests/acquisition/FakeBleAdapter.cpp
  LIBS kestrilon_acquisition kestrilon_device_simulation Qt5::Core)
