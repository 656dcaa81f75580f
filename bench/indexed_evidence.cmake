# Indexed evidence of a 500,000-record prepared recording: the load against sha256sum of its files
# plus 500,000 SHA-256s of 26 bytes, and one plot paint against a plain per-column min/max loop.
if(TARGET tests_next_evidence_indexed_support AND TARGET kestrilon_next_evidence_ui)
  kestrilon_bench(indexed_evidence
    SOURCES ${CMAKE_SOURCE_DIR}/bench/IndexedEvidenceBench.cpp
    LIBS kestrilon_next_evidence_ui tests_next_evidence_indexed_support PkgConfig::LIBCRYPTO Qt5::Widgets)
endif()
