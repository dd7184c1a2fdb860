# Shared build helpers: sanitizers, test registration, benchmarks and fuzzers.

function(kestro_setup_sanitizers)
  if(KESTRO_SANITIZE AND KESTRO_TSAN)
    message(FATAL_ERROR "KESTRO_SANITIZE and KESTRO_TSAN cannot be combined")
  endif()
  if(KESTRO_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  elseif(KESTRO_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
endfunction()

# Collect the sources of a target from the given folders (header and source pairs).
function(kestro_collect_sources out_var)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h
         ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.qrc)
    list(APPEND result ${found})
  endforeach()
  set(${out_var} ${result} PARENT_SCOPE)
endfunction()

# One GoogleTest program from every *Test.cpp of a folder.
#   kestro_add_gtest_folder(NAME sdk_core DIR core LIBS KestroSdk)
function(kestro_add_gtest_folder)
  cmake_parse_arguments(A "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${A_NAME} ${srcs})
  target_link_libraries(test_${A_NAME} PRIVATE ${A_LIBS} KestroTestSupport GTest::gtest_main GTest::gmock)
  # Plain C++ tests: no meta-object code to generate.
  set_target_properties(test_${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests AUTOMOC OFF)
  # Ethernet discovery in tests stays on the loopback interface.
  gtest_discover_tests(test_${A_NAME} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                                  ENVIRONMENT_MODIFICATION "KESTRO_NETWORK_INTERFACES=set:lo" TIMEOUT 120)
endfunction()

# One QtTest program per *Test.cpp of a folder (each file holds QTEST_MAIN).
#   kestro_add_qtest_folder(DIR graph LIBS Tavrix)
function(kestro_add_qtest_folder)
  cmake_parse_arguments(A "" "DIR;PREFIX" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*Test.cpp)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    set(target qtest_${A_PREFIX}${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${A_LIBS} KestroQtTestSupport Qt6::Test)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    add_test(NAME ${A_PREFIX}${name} COMMAND ${target})
    set_tests_properties(${A_PREFIX}${name} PROPERTIES
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                         ENVIRONMENT_MODIFICATION "KESTRO_NETWORK_INTERFACES=set:lo" TIMEOUT 180)
  endforeach()
endfunction()

# One Google Benchmark program from every *Bench.cpp of a folder.
function(kestro_add_bench_folder)
  cmake_parse_arguments(A "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*Bench.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(bench_${A_NAME} ${srcs})
  target_link_libraries(bench_${A_NAME} PRIVATE ${A_LIBS} benchmark::benchmark_main)
  set_target_properties(bench_${A_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
