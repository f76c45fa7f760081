# Small helpers shared by the folders' CMakeLists.

# All SDK libraries, in dependency order, for fuzz and bench programs that may need any of them.
set_property(GLOBAL PROPERTY TBX_SDK_LIBS "")
set_property(GLOBAL PROPERTY TBX_CONCURRENCY_TARGETS "")

# tbx_sdk_library(NAME [DEPS lib...]) builds every .cpp of the calling folder into NAME.
function(tbx_sdk_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY TBX_SDK_LIBS ${name})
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

# tbx_test_folder(LIBS lib... [EXTRA lib...]) makes one GoogleTest program per *_test.cpp
# of the calling folder; their log files go to a temporary folder (tbx_log_to_temp).
# Programs whose file name contains "_concurrency" are labelled
# "concurrency" and are built and run again under ThreadSanitizer by scripts/test.
function(tbx_test_folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_helper.cpp)
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${src} ${helpers})
    tbx_log_to_temp(${target})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} tbx_testcommon GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE
      TBX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TBX_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # One label per program: gtest_discover_tests cannot pass a list through PROPERTIES.
    set(labels ${folder})
    if(stem MATCHES "_concurrency")
      set(labels concurrency)
      set_property(GLOBAL APPEND PROPERTY TBX_CONCURRENCY_TARGETS ${target})
    endif()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      PROPERTIES LABELS "${labels}" TIMEOUT 600)
  endforeach()
endfunction()

function(tbx_finish)
  get_property(conc GLOBAL PROPERTY TBX_CONCURRENCY_TARGETS)
  add_custom_target(concurrency_tests)
  if(conc)
    add_dependencies(concurrency_tests ${conc})
  endif()
endfunction()
