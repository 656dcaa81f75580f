# Build helpers: one shared library per code folder, one test executable per test file.

# Seconds a test may run; the instrumented build runs the heaviest ones several times slower.
if(KESTRILON_SANITIZE)
  set(KESTRILON_TEST_TIMEOUT 5400)
else()
  set(KESTRILON_TEST_TIMEOUT 600)
endif()

if(CCACHE_PROGRAM)
  # Precompiled headers and several worktrees share one cache only with these settings.
  set(_kestrilon_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_kestrilon_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_kestrilon_launcher})
endif()

# The precompiled header of code built without Qt Widgets or Qt Test: Qt Core and the standard
# library only, so that code without widgets cannot lean on widget headers by accident.
add_library(kestrilon_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/pch.cpp)
target_link_libraries(kestrilon_pch PUBLIC Qt5::Core)
target_precompile_headers(kestrilon_pch PRIVATE ${CMAKE_CURRENT_LIST_DIR}/pch.h)
set_target_properties(kestrilon_pch PROPERTIES AUTOMOC OFF)

# Code built with Qt Widgets parses the widgets it uses most once per build, and tests parse Qt Test
# once. A precompiled header is valid only for code built with the same Qt module macros, so there is
# one per set: widgets; Qt Test alone, with Qt GUI and Network, and with Qt Widgets as well.
function(_kestrilon_pch_target name header)
  add_library(${name} OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch.cpp)
  target_link_libraries(${name} PUBLIC ${ARGN})
  target_precompile_headers(${name} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${header})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

# Test code (whatever is built with a test precompiled header: the test files, their fixtures) is
# compiled with less optimisation than the code it tests: it is mostly calls into the libraries,
# which keep the build type's, and it is most of what a cold build compiles. A precompiled header
# and the files that use it must have the same level (gcc fails otherwise).
set(KESTRILON_TEST_OPTIMIZE -O1 CACHE STRING "Optimisation of test code in an optimised build")
function(_kestrilon_test_code target)
  if(KESTRILON_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:${KESTRILON_TEST_OPTIMIZE}>)
  endif()
endfunction()

_kestrilon_pch_target(kestrilon_widgets_pch widgets_pch.h Qt5::Widgets)
_kestrilon_pch_target(kestrilon_test_pch test_pch.h Qt5::Test)
_kestrilon_pch_target(kestrilon_test_gui_pch test_pch.h Qt5::Test Qt5::Gui Qt5::Network)
_kestrilon_pch_target(kestrilon_test_widgets_pch test_pch.h Qt5::Test Qt5::Widgets Qt5::Network)
foreach(pch kestrilon_test_pch kestrilon_test_gui_pch kestrilon_test_widgets_pch)
  _kestrilon_test_code(${pch})
endforeach()

# The Qt modules (and other targets) whose usage requirements reach a target linking <items>:
# public links only, since a static library's private links ($<LINK_ONLY:...>) carry no definitions.
function(_kestrilon_link_closure out)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo item)
    if(item MATCHES "^\\$<" OR NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Unity builds: a library's sources compile in batches, one compiler run per batch, so that Qt and
# the standard library are parsed once per batch rather than once per file. File-local helpers
# therefore need names of their own within their library; a file that cannot share a batch is named
# under UNITY_ALONE in its kestrilon_library call, with the reason.
option(KESTRILON_UNITY "Compile each library's sources in batches" ON)
set(KESTRILON_UNITY_BATCH 8 CACHE STRING "Source files per batch of a unity build")
function(_kestrilon_unity target)
  if(KESTRILON_UNITY)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${KESTRILON_UNITY_BATCH})
  endif()
endfunction()

# Gives <target> the precompiled header that matches what it is built with, given its links.
function(_kestrilon_pch target)
  _kestrilon_link_closure(mods ${ARGN})
  set(pch kestrilon_pch)
  if("Qt5::Test" IN_LIST mods)
    if("Qt5::Widgets" IN_LIST mods AND "Qt5::Network" IN_LIST mods)
      set(pch kestrilon_test_widgets_pch)
    elseif("Qt5::Gui" IN_LIST mods AND "Qt5::Network" IN_LIST mods AND NOT "Qt5::Widgets" IN_LIST mods)
      set(pch kestrilon_test_gui_pch)
    elseif(NOT "Qt5::Gui" IN_LIST mods AND NOT "Qt5::Network" IN_LIST mods)
      set(pch kestrilon_test_pch)
    endif()
  elseif("Qt5::Widgets" IN_LIST mods)
    set(pch kestrilon_widgets_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${pch})
  if(pch MATCHES "^kestrilon_test_")
    _kestrilon_test_code(${target})
  endif()
endfunction()

# No automatic moc pass (a step and an object of its own) for a target whose sources declare no Qt
# meta-object: decided when the build is configured.
function(_kestrilon_moc_if_needed target)
  foreach(f ${ARGN})
    file(STRINGS ${f} hits REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE")
    if(hits)
      return()
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

# A test file's meta-object code, made by moc from the file itself (it includes "<name>.moc"):
# a test target then needs no automatic moc pass of its own and no extra object to compile.
function(_kestrilon_test_moc target source name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_moc)
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  qt5_generate_moc(${source} ${dir}/${name}.moc TARGET ${target})
  target_sources(${target} PRIVATE ${dir}/${name}.moc)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# kestrilon_library(<target> DIRS <folders relative to the source root> LIBS <libraries>
#                   [UNITY_ALONE <files relative to the source root>])
# Takes every .cpp, .h and .qrc directly inside each folder (not below it). UNITY_ALONE files
# compile on their own in a unity build.
function(kestrilon_library target)
  cmake_parse_arguments(K "" "" "DIRS;LIBS;SOURCES;UNITY_ALONE" ${ARGN})
  set(srcs ${K_SOURCES})
  foreach(d ${K_DIRS})
    file(GLOB s CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.h ${CMAKE_SOURCE_DIR}/${d}/*.qrc)
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # A folder whose first code has not arrived yet.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${target} INTERFACE ${K_LIBS})
    return()
  endif()
  add_library(${target} SHARED ${srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${K_LIBS})
  _kestrilon_pch(${target} ${K_LIBS})
  _kestrilon_unity(${target})
  foreach(f ${K_UNITY_ALONE})
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${f} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# kestrilon_program(<target> DIRS <folders> LIBS <libraries>)
function(kestrilon_program target)
  cmake_parse_arguments(K "" "" "DIRS;LIBS;SOURCES" ${ARGN})
  set(srcs ${K_SOURCES})
  foreach(d ${K_DIRS})
    file(GLOB s CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${d}/*.cpp ${CMAKE_SOURCE_DIR}/${d}/*.h ${CMAKE_SOURCE_DIR}/${d}/*.qrc)
    list(APPEND srcs ${s})
  endforeach()
  add_executable(${target} ${srcs})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(${target} PRIVATE ${K_LIBS})
  _kestrilon_pch(${target} ${K_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
endfunction()

# The main of every test executable (tests/runner): runs the test file named on its command line.
add_library(kestrilon_test_main STATIC ${CMAKE_SOURCE_DIR}/tests/runner/TestMain.cpp)
target_link_libraries(kestrilon_test_main PUBLIC Qt5::Test)
set_target_properties(kestrilon_test_main PROPERTIES AUTOMOC OFF)

# Every test program runs through kestrilon_test_home: a HOME of its own, empty before and after.
add_executable(kestrilon_test_home ${CMAKE_SOURCE_DIR}/tests/runner/TestHome.cpp)
set_target_properties(kestrilon_test_home PROPERTIES AUTOMOC OFF
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/runner)

# kestrilon_add_test(<name> <program or target> [arguments...]): add_test through that wrapper.
function(kestrilon_add_test name program)
  if(TARGET ${program})
    set(program $<TARGET_FILE:${program}>)
  endif()
  add_test(NAME ${name} COMMAND $<TARGET_FILE:kestrilon_test_home> ${program} ${ARGN})
endfunction()

# Test files compiled together as one executable and one compiler run: a small test file costs
# mostly the compiler's start and its precompiled header load. A file with a main of its own (one
# that starts itself as a helper process) is built alone. 1 builds every file alone.
set(KESTRILON_TEST_GROUP 8 CACHE STRING "Test files per test executable")

# kestrilon_test_target(<var> <folder with _>_tst_<Unit>): the executable that holds a test.
function(kestrilon_test_target out test)
  get_property(exe GLOBAL PROPERTY KESTRILON_TEST_EXE_${test})
  if(NOT exe)
    message(FATAL_ERROR "No test ${test}")
  endif()
  set(${out} ${exe} PARENT_SCOPE)
endfunction()

# kestrilon_tests(<folder under tests/> LIBS <libraries>)
# Each tests/<folder>/tst_<Unit>.cpp is one CTest test named <folder>/tst_<Unit>, run as
# "<executable> tst_<Unit>"; up to KESTRILON_TEST_GROUP of a folder's files share an executable
# (<folder with _>_tests_<n>). Other .cpp files in the folder are shared fixtures.
function(kestrilon_tests dir)
  cmake_parse_arguments(K "" "" "LIBS" ${ARGN})
  set(tdir ${CMAKE_SOURCE_DIR}/tests/${dir})
  file(GLOB tests CONFIGURE_DEPENDS ${tdir}/tst_*.cpp)
  list(SORT tests)
  file(GLOB support CONFIGURE_DEPENDS ${tdir}/*.cpp ${tdir}/*.h ${tdir}/*.qrc)
  list(FILTER support EXCLUDE REGEX "/tst_[^/]*\\.cpp$")
  string(REPLACE "/" "_" base ${dir})
  set(extra)
  if(support)
    add_library(tests_${base}_support STATIC ${support})
    target_include_directories(tests_${base}_support PUBLIC ${CMAKE_SOURCE_DIR} ${tdir})
    target_link_libraries(tests_${base}_support PUBLIC ${K_LIBS} Qt5::Test)
    target_compile_definitions(tests_${base}_support PUBLIC
      KESTRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KESTRILON_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
      KESTRILON_BINARY_DIR="${CMAKE_BINARY_DIR}")
    _kestrilon_pch(tests_${base}_support ${K_LIBS} Qt5::Test)
    _kestrilon_unity(tests_${base}_support)
    set(extra tests_${base}_support)
  endif()
  # Groups of files without a main of their own; the others alone.
  set(groups)
  set(alone)
  set(group)
  set(count 0)
  set(n 0)
  foreach(t ${tests})
    file(STRINGS ${t} own_main REGEX "^int main\\(")
    if(own_main OR KESTRILON_TEST_GROUP LESS_EQUAL 1)
      get_filename_component(name ${t} NAME_WE)
      list(APPEND groups "${base}_${name}=${t}")
      list(APPEND alone ${base}_${name})
      continue()
    endif()
    list(APPEND group ${t})
    math(EXPR count "${count} + 1")
    if(count EQUAL KESTRILON_TEST_GROUP)
      math(EXPR n "${n} + 1")
      string(REPLACE ";" "|" g "${group}")
      list(APPEND groups "${base}_tests_${n}=${g}")
      set(group)
      set(count 0)
    endif()
  endforeach()
  if(group)
    math(EXPR n "${n} + 1")
    string(REPLACE ";" "|" g "${group}")
    list(APPEND groups "${base}_tests_${n}=${g}")
  endif()
  foreach(entry ${groups})
    string(REGEX REPLACE "=.*" "" exe "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" files "${entry}")
    string(REPLACE "|" ";" files "${files}")
    add_executable(${exe} ${files})
    target_include_directories(${exe} PRIVATE ${CMAKE_SOURCE_DIR} ${tdir} ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(${exe} PRIVATE ${extra} ${K_LIBS} Qt5::Test kestrilon_test_main)
    target_compile_definitions(${exe} PRIVATE
      KESTRILON_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
      KESTRILON_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
      KESTRILON_BINARY_DIR="${CMAKE_BINARY_DIR}")
    _kestrilon_pch(${exe} ${extra} ${K_LIBS} Qt5::Test)
    list(LENGTH files size)
    if(size GREATER 1)
      # One compiler run for the whole group: the files never share it with another group.
      # A test class keeping a file-local helper type is fine here: each group is one unit.
      set_target_properties(${exe} PROPERTIES
        UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0)
      target_compile_options(${exe} PRIVATE -Wno-subobject-linkage)
    endif()
    set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${dir})
    foreach(t ${files})
      get_filename_component(name ${t} NAME_WE)
      _kestrilon_test_moc(${exe} ${t} ${name})
      set_property(GLOBAL PROPERTY KESTRILON_TEST_EXE_${base}_${name} ${exe})
      if(exe IN_LIST alone)
        kestrilon_add_test(${dir}/${name} ${exe})
      else()
        kestrilon_add_test(${dir}/${name} ${exe} ${name})
      endif()
      set_tests_properties(${dir}/${name} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        TIMEOUT ${KESTRILON_TEST_TIMEOUT}
        LABELS ${dir})
    endforeach()
  endforeach()
endfunction()

# kestrilon_bench(<name> SOURCES <files> LIBS <libraries>): built, never run by CTest.
function(kestrilon_bench name)
  cmake_parse_arguments(K "" "" "SOURCES;LIBS" ${ARGN})
  # BenchFolders.cpp keeps every benchmark off the user's data and key folders.
  add_executable(bench_${name} ${K_SOURCES} ${CMAKE_SOURCE_DIR}/bench/BenchFolders.cpp)
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(bench_${name} PRIVATE ${K_LIBS})
  _kestrilon_pch(bench_${name} ${K_LIBS})
  _kestrilon_moc_if_needed(bench_${name} ${K_SOURCES})
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_property(GLOBAL APPEND PROPERTY KESTRILON_BENCHES bench_${name})
endfunction()
