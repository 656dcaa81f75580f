# Reviewed attribution verification of a largest reviewed recording against QJsonDocument::fromJson
# of its compact text.
if(TARGET tests_next_evidence_indexed_support)
  kestrilon_bench(reviewed_attribution
    SOURCES ${CMAKE_SOURCE_DIR}/bench/ReviewedAttributionBench.cpp
    LIBS tests_next_evidence_indexed_support)
endif()
