# SHA-256 of a 1 GiB file through LockedEvidenceFile, against sha256sum and plain OpenSSL EVP.
kestrilon_bench(locked_sha256
  SOURCES ${CMAKE_SOURCE_DIR}/bench/LockedSha256Bench.cpp
  LIBS kestrilon_evidence kestrilon_platform Qt5::Core PkgConfig::LIBCRYPTO)
