# The checked isolated view of the largest native saved analysis against the owner's read of it.
if(TARGET tests_next_evidence_indexed_support)
  kestrilon_bench(isolated_analysis_view
    SOURCES ${CMAKE_SOURCE_DIR}/bench/IsolatedAnalysisViewBench.cpp
    LIBS tests_next_evidence_indexed_support kestrilon_next_store)
endif()
