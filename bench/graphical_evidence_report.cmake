# The graphical evidence report at 512 windows: painting over 2,000,000 samples against a bare
# QPdfWriter drawing the same polylines, the builder's share, and one print-preview repaint.
if(TARGET kestrilon_next_review_ui)
  kestrilon_bench(graphical_evidence_report
    SOURCES ${CMAKE_SOURCE_DIR}/bench/GraphicalEvidenceReportBench.cpp
    LIBS kestrilon_next_review_ui kestrilon_next_store Qt5::PrintSupport Qt5::Widgets)
endif()
