# Recording and HRV: per-beat HRV cost at 3 and 10 hours, pulse detector throughput, and the
# recording writer's sustained rate with hashing against plain OpenSSL SHA-256.
kestrilon_bench(hrv_beat
  SOURCES ${CMAKE_SOURCE_DIR}/bench/HrvBeatBench.cpp
  LIBS kestrilon_acquisition kestrilon_app Qt5::Core)
kestrilon_bench(pulse_detector
  SOURCES ${CMAKE_SOURCE_DIR}/bench/PulseDetectorBench.cpp
  LIBS kestrilon_acquisition Qt5::Core)
kestrilon_bench(recording_writer
  SOURCES ${CMAKE_SOURCE_DIR}/bench/RecordingWriterBench.cpp
  LIBS kestrilon_acquisition kestrilon_camera Qt5::Core PkgConfig::LIBCRYPTO)
