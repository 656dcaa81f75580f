if(TARGET kestrilon_next_intake_ui)
  kestrilon_bench(case_dossier_refresh
    SOURCES ${CMAKE_SOURCE_DIR}/bench/CaseDossierRefreshBench.cpp
    LIBS kestrilon_next_intake_ui kestrilon_next_store Qt5::Widgets)
endif()
