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

# Test programs precompile the headers of their test framework
# (tests/support/pch): parsing them is most of a test file's compile time.
# The programs of one build folder that link the same libraries share one
# precompiled header. A program of its own makes it, with only what these
# libraries bring: GCC uses a precompiled header only where every macro
# defined while making it is defined alike, and test programs add
# definitions of their own; it is compiled with the target's own options.
# The meta-object code of a program does not read it (it needs none of it).
# Call it after the target's libraries and options are set.
# -Winvalid-pch turns a header that cannot be used into a warning, which the
# test run refuses.
#   kestro_use_test_pch(<target> QtTestPch.h)
function(kestro_use_test_pch target header)
  if(NOT KESTRO_TEST_PCH)
    return()
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(options ${target} COMPILE_OPTIONS)
  if(NOT options)
    set(options)
  endif()
  string(MD5 variant "${header};${CMAKE_CURRENT_BINARY_DIR};${libs};${options}")
  string(SUBSTRING "${variant}" 0 12 variant)
  set(holder kestro_pch_${variant})
  if(NOT TARGET ${holder})
    # A program like those that use it: the same code-position options.
    add_executable(${holder} ${CMAKE_SOURCE_DIR}/tests/support/pch/PchHolder.cpp)
    target_link_libraries(${holder} PRIVATE ${libs})
    target_compile_options(${holder} PRIVATE ${options})
    target_precompile_headers(${holder} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/pch/${header})
    set_target_properties(${holder} PROPERTIES AUTOMOC OFF)
  endif()
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${holder})
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
                              PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_compile_options(${target} PRIVATE -Winvalid-pch)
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
  if(KESTRO_TSAN)
    # The test code itself compiles unoptimised (scripts/test-tsan.sh).
    target_compile_options(test_${A_NAME} PRIVATE -O0)
  endif()
  kestro_use_test_pch(test_${A_NAME} GTestPch.h)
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
  # A precompiled header pays for itself from about six programs on.
  list(LENGTH srcs count)
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    set(target qtest_${A_PREFIX}${name})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${A_LIBS} KestroQtTestSupport Qt6::Test)
    if(count GREATER_EQUAL 6)
      kestro_use_test_pch(${target} QtTestPch.h)
    endif()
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

# One QtTest program per *Test.cpp of a folder, run in the running host on an
# X server (xvfb-run; skipped with a message where it is missing), with the
# host test harness (tests/kestrohost/support: the host over the built
# program folder with Txm_Demo, the simulated engine as a child process).
# ARTEFACTS names the screenshots (without .png) the tests keep in
# <build>/tests/artefacts; CTest attaches them to the results.
#   kestro_add_host_xvfb_folder(DIR xvfb PREFIX views_ LIBS Kestro ARTEFACTS matrix-live)
function(kestro_add_host_xvfb_folder)
  cmake_parse_arguments(A "" "DIR;PREFIX" "LIBS;ARTEFACTS" ${ARGN})
  if(NOT TARGET KestroHostLib)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${A_DIR}/*Test.cpp)
  set(attached)
  foreach(artefact IN LISTS A_ARTEFACTS)
    list(APPEND attached ${CMAKE_BINARY_DIR}/tests/artefacts/${artefact}.png)
  endforeach()
  foreach(src IN LISTS srcs)
    get_filename_component(name ${src} NAME_WE)
    set(target qtest_${A_PREFIX}${name})
    add_executable(${target} ${src})
    # Kestro's own file first, so that nothing of the SDK's static archive
    # (which the test support brings) is linked beside it.
    target_link_libraries(${target} PRIVATE $<TARGET_FILE:Kestro> KestroHostTestSupport ${A_LIBS}
                                            KestroQtTestSupport Qt6::Test)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    # The program folder the harness loads must be complete.
    add_dependencies(${target} kestro-program)
    add_test(NAME ${A_PREFIX}${name}
             COMMAND sh -c "if ! command -v xvfb-run >/dev/null 2>&1; then echo 'xvfb-run not found: host test skipped'; exit 77; fi; exec xvfb-run -a -s '-screen 0 1280x1024x24' \"$0\"" $<TARGET_FILE:${target}>)
    # libxkbcommon-x11 hands strndup arrays that are not NUL-terminated, with
    # their length; AddressSanitizer's strict string checks would flag that.
    # llvmpipe (the 3D views) renders on two threads and keeps its compiled
    # shaders in the build tree (KESTRO_TEST_SHADER_CACHE), so that each
    # test does not compile them again and nothing is written to $HOME;
    # xvfb-run -a picks its display racily, hence the shared lock.
    # The tests under the lock run one after the other: a high cost starts
    # them first, so that the rest runs beside them instead of after them
    # (a fresh build has no measured costs yet).
    set_tests_properties(${A_PREFIX}${name} PROPERTIES COST 1000
                         ENVIRONMENT "QT_QPA_PLATFORM=xcb;LP_NUM_THREADS=2;MESA_SHADER_CACHE_DIR=${KESTRO_TEST_SHADER_CACHE}"
                         ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::strict_string_checks=0;KESTRO_NETWORK_INTERFACES=set:lo"
                         RESOURCE_LOCK xvfb_display
                         SKIP_RETURN_CODE 77 TIMEOUT 300)
    if(attached)
      set_tests_properties(${A_PREFIX}${name} PROPERTIES ATTACHED_FILES "${attached}")
    endif()
  endforeach()
endfunction()
