# Small helpers shared by the folders' CMakeLists, and what keeps the build of the tests cheap.

# The sanitizer builds exist to run the tests. -O1 is the level the sanitizers are made for,
# and line tables (-g1) are all their reports need for file and line in every frame; -O2 with
# full debug information costs far more to compile and to link, hundreds of times over.
if(TBX_SANITIZE OR TBX_TSAN)
  add_compile_options(-O1 -g1)
endif()
# Every test runs in a process of its own. A position-independent program under AddressSanitizer
# spends a third of its start applying its relocations (hundreds of thousands: the sanitizers'
# own tables are full of addresses); linked at a fixed address it has none to apply.
if(TBX_SANITIZE)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
# lld links the test programs several times faster than the default linker.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" TBX_HAVE_LLD)
if(TBX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# All SDK libraries, in dependency order, for fuzz and bench programs that may need any of them.
set_property(GLOBAL PROPERTY TBX_SDK_LIBS "")
# The further interfaces of SDK folders (tbx_sdk_interface).
set_property(GLOBAL PROPERTY TBX_SDK_INTERFACES "")
set_property(GLOBAL PROPERTY TBX_CONCURRENCY_TARGETS "")

# The SDK's internal headers: every SDK folder on the include path, nothing linked. Only tests,
# fuzz targets and benchmarks link it (scripts/check-layers refuses a layered library that does).
add_library(tbx_sdk_internal INTERFACE)

# tbx_forward_headers(DIR HEADERS...): DIR holds one forwarding header for each named header of
# the calling folder, and nothing else. A folder on the include path of the layers above that
# names only the public headers: any other header of the folder is not found there. The
# forwarders are written only when they change, so a new configure rebuilds nothing.
function(tbx_forward_headers dir)
  set(keep "")
  foreach(h IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${h})
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: public header ${h} does not exist")
    endif()
    # Relative paths only: the same text in every worktree keeps the compiler cache shared.
    file(RELATIVE_PATH rel ${dir} ${CMAKE_CURRENT_SOURCE_DIR}/${h})
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    file(CONFIGURE OUTPUT ${dir}/${h} CONTENT "// Public header of ${folder}, made by cmake/tbx.cmake.\n#include \"${rel}\"\n")
    list(APPEND keep ${dir}/${h})
  endforeach()
  file(GLOB present ${dir}/*)
  foreach(f IN LISTS present)
    if(NOT f IN_LIST keep)
      file(REMOVE ${f})
    endif()
  endforeach()
endfunction()

# tbx_sdk_library(NAME [DEPS lib...]) builds every .cpp of the calling folder into NAME. Its
# headers are internal: the library's own sources and tbx_sdk_internal see them, a library that
# links NAME sees only those that tbx_public_headers names.
function(tbx_sdk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  target_include_directories(tbx_sdk_internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY TBX_SDK_LIBS ${name})
endfunction()

# tbx_public_headers(NAME header...): the public interface of the library NAME of the calling
# folder, what the layers above may include.
function(tbx_public_headers name)
  set(pub ${PROJECT_BINARY_DIR}/tbx_public/${name})
  tbx_forward_headers(${pub} ${ARGN})
  target_include_directories(${name} PUBLIC ${pub})
endfunction()

# tbx_sdk_interface(NAME HEADERS header... [DEPS lib...]): a further interface of the calling
# folder for one layer that needs more than its library's public headers (or a header-only part
# of it without the library): the headers listed, and DEPS linked.
function(tbx_sdk_interface name)
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS" ${ARGN})
  add_library(${name} INTERFACE)
  set(pub ${PROJECT_BINARY_DIR}/tbx_public/${name})
  tbx_forward_headers(${pub} ${ARG_HEADERS})
  target_include_directories(${name} INTERFACE ${pub})
  target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TBX_SDK_INTERFACES ${name})
endfunction()

# tbx_log_to_temp(TARGET): the program's log files go to a temporary folder of its own, not
# the folder it runs in (tests/common/log_to_temp.cpp). For every test, fuzz and benchmark
# program.
function(tbx_log_to_temp target)
  if(NOT TARGET tbx_log_to_temp)
    add_library(tbx_log_to_temp OBJECT ${PROJECT_SOURCE_DIR}/tests/common/log_to_temp.cpp)
    target_link_libraries(tbx_log_to_temp PRIVATE tbx_runtime)
  endif()
  target_link_libraries(${target} PRIVATE tbx_log_to_temp)
endfunction()

# tbx_log_off(TARGET): the program writes no log lines at all, neither to files nor to the
# console (tests/common/log_off.cpp). For fuzz programs, where every line is time lost.
function(tbx_log_off target)
  if(NOT TARGET tbx_log_off)
    add_library(tbx_log_off OBJECT ${PROJECT_SOURCE_DIR}/tests/common/log_off.cpp)
    target_link_libraries(tbx_log_off PRIVATE tbx_runtime)
  endif()
  target_link_libraries(${target} PRIVATE tbx_log_off)
endfunction()

# tbx_test_suites(OUT FILE): the GoogleTest suites a source file defines, each as KIND:NAME
# (KIND T for TEST, F for TEST_F, TEST_P and the typed forms).
function(tbx_test_suites out file)
  file(READ ${file} text)
  string(REGEX MATCHALL "(^|\n)[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t\n]*[A-Za-z0-9_]+"
         found "${text}")
  set(suites "")
  foreach(m IN LISTS found)
    string(REGEX REPLACE "^[ \t\n]*([A-Z_]+)\\([ \t\n]*([A-Za-z0-9_]+)$" "\\1;\\2" parts "${m}")
    list(GET parts 0 kind)
    list(GET parts 1 name)
    if(kind STREQUAL "TEST")
      list(APPEND suites "T:${name}")
    else()
      list(APPEND suites "F:${name}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(${out} "${suites}" PARENT_SCOPE)
endfunction()

# tbx_test_groups(PREFIX SOURCES...): shares the sources out among as few programs as can hold
# them. A suite of GoogleTest keeps one fixture class, so a file goes into the first program
# that has none of its suites (plain TEST suites may share). Sets PREFIX_COUNT and
# PREFIX_<i> (the sources of program i) in the caller.
function(tbx_test_groups prefix)
  set(count 0)
  foreach(src IN LISTS ARGN)
    tbx_test_suites(suites ${src})
    set(i 0)
    while(TRUE)
      set(clash FALSE)
      foreach(s IN LISTS suites)
        string(SUBSTRING "${s}" 2 -1 name)
        if("F:${name}" IN_LIST g${i}_suites OR (s MATCHES "^F:" AND "T:${name}" IN_LIST g${i}_suites))
          set(clash TRUE)
        endif()
      endforeach()
      if(NOT clash)
        break()
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
    list(APPEND g${i}_srcs ${src})
    list(APPEND g${i}_suites ${suites})
    if(i GREATER_EQUAL count)
      math(EXPR count "${i} + 1")
    endif()
  endforeach()
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
  set(i 0)
  while(i LESS count)
    set(${prefix}_${i} "${g${i}_srcs}" PARENT_SCOPE)
    math(EXPR i "${i} + 1")
  endwhile()
endfunction()

# tbx_gtest_program(TARGET LABEL SOURCES...): a GoogleTest program whose tests CTest runs one
# by one (a filter per test), labelled LABEL; its log files go to a temporary folder.
function(tbx_gtest_program target label)
  add_executable(${target} ${ARGN})
  tbx_log_to_temp(${target})
  target_link_libraries(${target} PRIVATE tbx_testcommon GTest::gtest GTest::gmock GTest::gtest_main)
  # One label per program: gtest_discover_tests cannot pass a list through PROPERTIES. The
  # listing runs when ctest starts; a loaded machine may take a while to start a program.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES LABELS "${label}" TIMEOUT 600)
endfunction()

# tbx_test_folder(LIBS lib...) builds the GoogleTest programs of the calling folder from its
# *_test.cpp files: each file stays a translation unit of its own, and the files share a few
# programs (tbx_test_groups) instead of one each, since linking is most of a test program's
# cost. The folder's *_helper.cpp files are compiled once, into the static library
# <folder>_helpers that the folder's programs and other folders' tests link. Files whose name
# contains "_concurrency" go into programs of their own, labelled "concurrency", which
# scripts/test builds and runs again under ThreadSanitizer (the target concurrency_tests
# builds only those). tbx_test_program(VAR FILE) names the program that holds a file.
function(tbx_test_folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helper.cpp)
  set(common_libs ${ARG_LIBS})
  if(helpers)
    tbx_test_helpers(${folder}_helpers ${helpers} LIBS ${ARG_LIBS})
    # The objects themselves: a helper may register a test environment nothing refers to.
    set(common_libs ${folder}_helpers_objects ${ARG_LIBS})
  endif()
  set(plain "")
  set(conc "")
  foreach(src IN LISTS tests)
    get_filename_component(stem ${src} NAME_WE)
    if(stem MATCHES "_concurrency")
      list(APPEND conc ${src})
    else()
      list(APPEND plain ${src})
    endif()
  endforeach()
  foreach(kind plain conc)
    if(NOT ${kind})
      continue()
    endif()
    tbx_test_groups(grp ${${kind}})
    set(i 0)
    while(i LESS grp_COUNT)
      if(kind STREQUAL "conc")
        set(target ${folder}_concurrency_tests)
        set(label concurrency)
      else()
        set(target ${folder}_tests)
        set(label ${folder})
      endif()
      if(i GREATER 0)
        math(EXPR n "${i} + 1")
        set(target ${target}_${n})
      endif()
      tbx_gtest_program(${target} ${label} ${grp_${i}})
      target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
      target_link_libraries(${target} PRIVATE ${common_libs})
      foreach(src IN LISTS grp_${i})
        get_filename_component(stem ${src} NAME_WE)
        set_property(GLOBAL PROPERTY TBX_TEST_PROGRAM_${folder}_${stem} ${target})
      endforeach()
      if(kind STREQUAL "conc")
        set_property(GLOBAL APPEND PROPERTY TBX_CONCURRENCY_TARGETS ${target})
      endif()
      math(EXPR i "${i} + 1")
    endwhile()
  endforeach()
endfunction()

# tbx_test_program(VAR STEM): the program of the calling folder that holds STEM.cpp.
function(tbx_test_program var stem)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_property(target GLOBAL PROPERTY TBX_TEST_PROGRAM_${folder}_${stem})
  set(${var} ${target} PARENT_SCOPE)
endfunction()

# tbx_xvfb_tests(PROGRAM LABEL ENV [TIMEOUT]): the GoogleTest program's tests, each against a
# private Xvfb server of its own (tests/facade_media/with_xvfb.sh runs the listing and every
# test), labelled LABEL, with the environment ENV ("" for none) and a time limit of TIMEOUT
# seconds each (600 by default).
function(tbx_xvfb_tests program label env)
  set(timeout 600)
  if(ARGC GREATER 3)
    set(timeout ${ARGV3})
  endif()
  set_target_properties(${program} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/facade_media/with_xvfb.sh)
  # Each runs an X server, software OpenGL and the program's own threads: counted as two
  # processors, so a small machine runs fewer of them side by side.
  set(props LABELS ${label} TIMEOUT ${timeout} PROCESSORS 2)
  if(env)
    list(APPEND props ENVIRONMENT "${env}")
  endif()
  gtest_discover_tests(${program}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
    PROPERTIES ${props})
endfunction()

# tbx_test_helpers(NAME SOURCES... LIBS lib...): test support code compiled once, with the
# calling folder and tests/common on its include path: NAME_objects (an object library: a
# program that links it gets every object) and NAME (a static library of the same objects: a
# program gets only what it uses).
function(tbx_test_helpers name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_UNPARSED_ARGUMENTS})
  add_library(${name} STATIC $<TARGET_OBJECTS:${name}_objects>)
  foreach(t ${name}_objects ${name})
    target_include_directories(${t} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    target_link_libraries(${t} PUBLIC ${ARG_LIBS} tbx_testcommon GTest::gtest GTest::gmock)
  endforeach()
endfunction()

function(tbx_finish)
  get_property(conc GLOBAL PROPERTY TBX_CONCURRENCY_TARGETS)
  add_custom_target(concurrency_tests)
  if(conc)
    add_dependencies(concurrency_tests ${conc})
  endif()
endfunction()
