# A protected session bundle's creation and verification against tar and sha256sum.
if(TARGET kestrilon_next_recovery)
  kestrilon_bench(session_bundle
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SessionBundleBench.cpp
    LIBS kestrilon_next_recovery kestrilon_next_device Qt5::Core)
endif()
