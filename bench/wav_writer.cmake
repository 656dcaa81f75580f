kestrilon_bench(wav_writer
  SOURCES ${CMAKE_SOURCE_DIR}/bench/WavWriterBench.cpp
  LIBS kestrilon_audio PkgConfig::LIBCRYPTO Qt5::Core)
