# Build helpers shared by every folder. A folder is built from its own *.cpp
# files (not recursive); a folder that needs more (generated sources) keeps a
# CMakeLists.txt of its own that calls voip_library().

find_package(Threads REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Freetype REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(ZLIB REQUIRED)
if(CMAKE_CROSSCOMPILING)
  pkg_check_modules(SRTP2 IMPORTED_TARGET libsrtp2)
endif()
if(CMAKE_CROSSCOMPILING AND NOT SRTP2_FOUND)
  # Debian's libsrtp2-dev installs for one architecture at a time: a cross
  # build links the board's run-time library and takes the PC's headers,
  # which are the same on every architecture.
  find_library(SRTP2_LIBRARY NAMES srtp2 libsrtp2.so.1 REQUIRED)
  find_path(SRTP2_INCLUDE_DIR srtp2/srtp.h PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  add_library(PkgConfig::SRTP2 INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::SRTP2 INTERFACE ${SRTP2_LIBRARY})
  target_include_directories(PkgConfig::SRTP2 SYSTEM INTERFACE ${SRTP2_INCLUDE_DIR})
else()
  pkg_check_modules(SRTP2 REQUIRED IMPORTED_TARGET libsrtp2)
endif()
if(VOIP_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VOIP_BENCH)
  find_package(benchmark REQUIRED)
endif()

add_library(voip_options INTERFACE)
target_include_directories(voip_options INTERFACE
  ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform ${CMAKE_BINARY_DIR}/generated)
# Hook structs are filled with designated initialisers that name only the
# entries served; the rest are null on purpose.
target_compile_options(voip_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Each function and object in a section of its own, so that the program's
# link drops what nothing calls (less code to load and keep resident).
target_compile_options(voip_options INTERFACE -ffunction-sections -fdata-sections)
if(VOIP_WERROR)
  target_compile_options(voip_options INTERFACE -Werror)
endif()
# Optimised builds check buffer sizes in the C library's calls as well.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT VOIP_FUZZ)
  target_compile_definitions(voip_options INTERFACE _FORTIFY_SOURCE=2)
endif()
# 32-bit builds (the board) take 64-bit file offsets and inode numbers: with
# 32-bit ones a directory read or a stat on a large file system fails with
# EOVERFLOW. time_t stays as Debian's armhf libraries have it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  target_compile_definitions(voip_options INTERFACE _FILE_OFFSET_BITS=64)
endif()
if(VOIP_PLATFORM STREQUAL "device")
  target_compile_definitions(voip_options INTERFACE VOIP_PLATFORM_DEVICE=1)
else()
  target_compile_definitions(voip_options INTERFACE VOIP_PLATFORM_HOST=1)
endif()
target_compile_definitions(voip_options INTERFACE VOIP_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# The datagram scrambler's shared key: the two special-feature values that
# select it and each one's mask pair, and the odd-byte constant. Every peer
# of the device family uses the same values.
set(VOIP_SCRAMBLER_SELECTOR_1 120 CACHE STRING "Special-feature value selecting scrambler variant 1")
set(VOIP_SCRAMBLER_SELECTOR_2 121 CACHE STRING "Special-feature value selecting scrambler variant 2")
set(VOIP_SCRAMBLER_MASKS_1 "0x5A,0xC3" CACHE STRING "Mask pair of scrambler variant 1")
set(VOIP_SCRAMBLER_MASKS_2 "0x96,0x3C" CACHE STRING "Mask pair of scrambler variant 2")
set(VOIP_SCRAMBLER_ODD 0xA5 CACHE STRING "Scrambler constant for the odd last byte")
target_compile_definitions(voip_options INTERFACE VOIP_SCRAMBLER_SELECTOR_1=${VOIP_SCRAMBLER_SELECTOR_1}
  VOIP_SCRAMBLER_SELECTOR_2=${VOIP_SCRAMBLER_SELECTOR_2} "VOIP_SCRAMBLER_MASKS_1=${VOIP_SCRAMBLER_MASKS_1}"
  "VOIP_SCRAMBLER_MASKS_2=${VOIP_SCRAMBLER_MASKS_2}" VOIP_SCRAMBLER_ODD=${VOIP_SCRAMBLER_ODD})
if(VOIP_SANITIZE)
  target_compile_options(voip_options INTERFACE -fsanitize=${VOIP_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(voip_options INTERFACE -fsanitize=${VOIP_SANITIZE})
endif()
# The one-definition check: link-time optimisation sees every unit's types
# at once and reports two different definitions under one name.
if(VOIP_ODR_CHECK)
  target_compile_options(voip_options INTERFACE -flto=auto -Wodr)
  target_link_options(voip_options INTERFACE -flto=auto -Wodr -Werror=odr -Werror=lto-type-mismatch)
endif()
if(VOIP_FUZZ)
  target_compile_options(voip_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(voip_options INTERFACE -fsanitize=address,undefined)
endif()

# voip_library(NAME SOURCES ...): a static library of the program (a folder
# with a CMakeLists.txt of its own calls it, named voip_<folder with _>).
function(voip_library name)
  cmake_parse_arguments(A "" "" "SOURCES" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC voip_options)
endfunction()

# voip_layer(UNIT [USES unit...] [LIBS lib...]): one line of cmake/layers.cmake;
# the libraries are made by voip_build_layers(). A unit is a folder.
function(voip_layer unit)
  cmake_parse_arguments(A "" "" "USES;LIBS" ${ARGN})
  set(path ${CMAKE_SOURCE_DIR}/${unit})
  if(A_UNPARSED_ARGUMENTS OR unit MATCHES "[*]" OR (EXISTS ${path} AND NOT IS_DIRECTORY ${path}))
    list(JOIN ARGN " " args)
    message(FATAL_ERROR "cmake/layers.cmake: voip_layer(${unit} ${args}): a unit is a folder, with USES and LIBS "
                        "only. Give a part that stands at another layer a subfolder of its own.")
  endif()
  set_property(GLOBAL APPEND PROPERTY VOIP_LAYERS "${unit}")
  set_property(GLOBAL PROPERTY "VOIP_LAYER_USES ${unit}" "${A_USES}")
  set_property(GLOBAL PROPERTY "VOIP_LAYER_LIBS ${unit}" "${A_LIBS}")
endfunction()

# The library of a unit: voip_src_Cfg, voip_src_RTOS_midware_log, ...
function(voip_layer_target unit out)
  string(REGEX REPLACE "/+" "_" name "${unit}")
  set(${out} "voip_${name}" PARENT_SCOPE)
endfunction()

# Makes one library per unit of cmake/layers.cmake, lowest first, each linked
# with what it USES; voip_all links them all, highest first, so that a call
# that runs up a layer fails to link. Writes the table the layer check reads.
function(voip_build_layers)
  get_property(units GLOBAL PROPERTY VOIP_LAYERS)
  set(table "")
  set(folders "")
  set(targets "")
  set(seen "")
  foreach(unit IN LISTS units)
    voip_layer_target("${unit}" target)
    get_property(uses GLOBAL PROPERTY "VOIP_LAYER_USES ${unit}")
    get_property(libs GLOBAL PROPERTY "VOIP_LAYER_LIBS ${unit}")
    foreach(u IN LISTS uses)
      if(NOT u IN_LIST seen)
        message(FATAL_ERROR "cmake/layers.cmake: ${unit} uses ${u}, which is not listed above it. "
                            "Move ${u} below ${unit} (lowest first), or drop it from USES.")
      endif()
    endforeach()
    list(APPEND seen "${unit}")
    set(files "")
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${unit})
      list(APPEND folders ${unit})
      file(GLOB files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${unit}/*.cpp ${CMAKE_SOURCE_DIR}/${unit}/*.c
                                        ${CMAKE_SOURCE_DIR}/${unit}/*.h)
    endif()
    set(srcs ${files})
    list(FILTER srcs INCLUDE REGEX "\\.(cpp|c)$")
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    if(EXISTS ${CMAKE_SOURCE_DIR}/${unit}/CMakeLists.txt)
      add_subdirectory(${unit})
    elseif(srcs)
      voip_library(${target} SOURCES ${srcs})
    else()
      add_library(${target} INTERFACE)
      target_link_libraries(${target} INTERFACE voip_options)
    endif()
    get_target_property(kind ${target} TYPE)
    set(scope PUBLIC)
    if(kind STREQUAL "INTERFACE_LIBRARY")
      set(scope INTERFACE)
    endif()
    foreach(u IN LISTS uses)
      voip_layer_target("${u}" t)
      target_link_libraries(${target} ${scope} ${t})
    endforeach()
    if(libs)
      target_link_libraries(${target} ${scope} ${libs})
    endif()
    list(PREPEND targets ${target})
    # unit <TAB> uses (;) <TAB> files (;) for scripts/check_layers.py
    string(REPLACE "${CMAKE_SOURCE_DIR}/" "" rel "${files}")
    string(APPEND table "${unit}\t${uses}\t${rel}\n")
  endforeach()
  set(VOIP_FOLDERS ${folders} PARENT_SCOPE)

  add_library(voip_all INTERFACE)
  target_link_libraries(voip_all INTERFACE voip_options ${targets})

  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${table}")
  execute_process(
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/check_layers.py
            ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/layers.txt
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Layer check failed:\n${out}")
  endif()
endfunction()

# tools/<name>/*.cpp -> program <name> (unless the folder has its own CMakeLists.txt)
# A cross build makes the tools for the board as well, beside its tests; the
# tests run the PC's instead (<build>/tools/NAME links to them): the tools
# are programs of the PC (image maker, stand-in daemon, ...), and the
# emulator runs only the test programs.
set(VOIP_HOST_TOOLS ${CMAKE_SOURCE_DIR}/build/tools CACHE PATH "a host build's tools, run by a cross build's tests")
function(voip_tools)
  set(out ${CMAKE_BINARY_DIR}/tools)
  if(CMAKE_CROSSCOMPILING)
    set(out ${CMAKE_BINARY_DIR}/tools-${CMAKE_SYSTEM_PROCESSOR})
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
  endif()
  file(GLOB dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tools/*)
  foreach(d IN LISTS dirs)
    if(NOT IS_DIRECTORY ${d})
      continue()
    endif()
    get_filename_component(tool ${d} NAME)
    if(EXISTS ${d}/CMakeLists.txt)
      add_subdirectory(${d})
      continue()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
    if(srcs)
      add_executable(${tool} ${srcs})
      target_link_libraries(${tool} PRIVATE voip_all)
      set_target_properties(${tool} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${out})
      if(CMAKE_CROSSCOMPILING)
        file(CREATE_LINK ${VOIP_HOST_TOOLS}/${tool} ${CMAKE_BINARY_DIR}/tools/${tool} SYMBOLIC)
      endif()
    endif()
  endforeach()
endfunction()

# Shared test support (tests/support): temporary device roots, free loopback
# ports, the program's log captured, and the unit tests' main with its
# kernel-pool leak check.
function(voip_test_support)
  add_library(voip_test_support STATIC
    ${CMAKE_SOURCE_DIR}/tests/support/temp_dev_root.cpp ${CMAKE_SOURCE_DIR}/tests/support/loopback.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/log_capture.cpp)
  target_include_directories(voip_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  # The device paths and the log page: the lowest units, below every test.
  voip_layer_target(platform/host host_lib)
  voip_layer_target(src/RTOS/midware/log log_lib)
  target_link_libraries(voip_test_support PUBLIC voip_options ${host_lib} ${log_lib})
  if(VOIP_TESTS)
    add_library(voip_test_main OBJECT ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
    target_link_libraries(voip_test_main PUBLIC voip_options GTest::gmock GTest::gtest)
  endif()
  # The double of call control's calls into the media server and the board:
  # a program that links these objects leaves src/Call/CallMedia.cpp out.
  add_library(voip_call_media_double OBJECT ${CMAKE_SOURCE_DIR}/tests/support/call_media_double.cpp)
  target_include_directories(voip_call_media_double PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(voip_call_media_double PUBLIC voip_options)
  # Likewise the SIP translator's calls into the rest of the user agent and
  # the SIP process's calls that its tests play (leaves src/SIP/SipTu.cpp and
  # src/SIP/SipPro.cpp out).
  add_library(voip_sip_tu_double OBJECT ${CMAKE_SOURCE_DIR}/tests/support/sip_tu_double.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/sip_pro_double.cpp)
  target_include_directories(voip_sip_tu_double PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(voip_sip_tu_double PUBLIC voip_options)
endfunction()

# voip_test(NAME SOURCES ... [LABELS ...] [TIMEOUT s] [OWN_MAIN] [REAL_CALL_MEDIA]): a GoogleTest
# program as one ctest entry, with the shared main of tests/support unless it has its own.
# Call control's media calls and the SIP process's and translator's calls reach the
# doubles of tests/support, unless REAL_CALL_MEDIA.
# A unit test program (made by voip_unit_tests, or by a tests/<folder>/CMakeLists.txt
# it reads) links only the libraries of VOIP_TEST_UNITS, which bring what they
# use; the others (system, peer) link every library.
function(voip_test name)
  cmake_parse_arguments(A "OWN_MAIN;REAL_CALL_MEDIA" "TIMEOUT" "SOURCES;LABELS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set(libs voip_all)
  set(call_media TRUE)
  set(sip_tu TRUE)
  if(DEFINED VOIP_TEST_UNITS)
    set(libs "")
    foreach(u IN LISTS VOIP_TEST_UNITS)
      voip_layer_target("${u}" t)
      list(APPEND libs ${t})
    endforeach()
    voip_layer_reach("${VOIP_TEST_UNITS}" reach)
    if(NOT "src/Call" IN_LIST reach)
      set(call_media FALSE)
    endif()
    if(NOT "src/SIP" IN_LIST reach)
      set(sip_tu FALSE)
    endif()
    set_property(GLOBAL APPEND PROPERTY VOIP_UNIT_TEST_PROGRAMS ${name})
    set_property(TARGET ${name} PROPERTY VOIP_TEST_UNITS "${VOIP_TEST_UNITS}")
  endif()
  if(call_media AND NOT A_REAL_CALL_MEDIA)
    target_link_libraries(${name} PRIVATE voip_call_media_double)
  endif()
  if(sip_tu AND NOT A_REAL_CALL_MEDIA)
    target_link_libraries(${name} PRIVATE voip_sip_tu_double)
  endif()
  if(A_OWN_MAIN)
    target_link_libraries(${name} PRIVATE voip_test_support GTest::gmock GTest::gtest ${libs})
  else()
    target_link_libraries(${name} PRIVATE voip_test_support voip_test_main ${libs})
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT A_LABELS)
    set(A_LABELS unit)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${name} PROPERTIES LABELS "${A_LABELS}" TIMEOUT ${A_TIMEOUT})
endfunction()

# The units a list of units reaches through USES, themselves included.
function(voip_layer_reach units out)
  set(reach "")
  set(todo ${units})
  while(todo)
    list(POP_FRONT todo u)
    if(u IN_LIST reach)
      continue()
    endif()
    list(APPEND reach "${u}")
    get_property(uses GLOBAL PROPERTY "VOIP_LAYER_USES ${u}")
    list(APPEND todo ${uses})
  endwhile()
  set(${out} "${reach}" PARENT_SCOPE)
endfunction()

# tests/<folder>/*.cpp -> one unit test program test_<folder> per library folder.
# Each links the units of its folder: the unit of src/<folder> and the units
# in folders below it (their tests sit in the folder's tests).
function(voip_unit_tests)
  get_property(all_units GLOBAL PROPERTY VOIP_LAYERS)
  foreach(dir IN LISTS VOIP_FOLDERS)
    string(REGEX REPLACE "^src/" "" rel "${dir}")
    set(tdir ${CMAKE_SOURCE_DIR}/tests/${rel})
    string(REPLACE "/" "_" short "${rel}")
    set(VOIP_TEST_UNITS "")
    foreach(u IN LISTS all_units)
      string(REGEX REPLACE "/[^/]*[*].*$" "" home "${u}")
      if(home STREQUAL dir OR home MATCHES "^${dir}/")
        list(APPEND VOIP_TEST_UNITS "${u}")
      endif()
    endforeach()
    if(EXISTS ${tdir}/CMakeLists.txt)
      add_subdirectory(${tdir} ${CMAKE_BINARY_DIR}/tests/${rel})
      continue()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${tdir}/*.cpp)
    if(srcs)
      voip_test(test_${short} SOURCES ${srcs})
    endif()
  endforeach()
endfunction()

# bench/*.cpp -> bench_<stem>, each a Google Benchmark program.
function(voip_benches)
  if(EXISTS ${CMAKE_SOURCE_DIR}/bench/CMakeLists.txt)
    add_subdirectory(bench)
    return()
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cpp)
  foreach(s IN LISTS srcs)
    get_filename_component(stem ${s} NAME_WE)
    add_executable(bench_${stem} ${s})
    target_link_libraries(bench_${stem} PRIVATE voip_test_support voip_all benchmark::benchmark benchmark::benchmark_main)
    set_target_properties(bench_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  endforeach()
  # The lock-hold benchmark plays the call-control scenarios.
  foreach(b bench_call_lock bench_lock_hold)
    if(TARGET ${b} AND TARGET callscript_harness)
      target_link_libraries(${b} PRIVATE callscript_harness voip_call_media_double)
    endif()
  endforeach()
  # The SIP parser benchmark compares with two Debian SIP parsers, loaded at
  # run time through their public headers (never linked into voip).
  pkg_check_modules(SIP_PEERS QUIET sofia-sip-ua libre)
  if(SIP_PEERS_FOUND AND TARGET bench_sip_parser)
    target_include_directories(bench_sip_parser SYSTEM PRIVATE ${SIP_PEERS_INCLUDE_DIRS})
  endif()
endfunction()

# fuzz/<name>.cpp (defines LLVMFuzzerTestOneInput) with its corpus in fuzz/corpus/<name>/.
# With VOIP_FUZZ (clang): libFuzzer programs fuzz_<name>. Otherwise: replay programs
# that run every corpus file once, as unit tests.
function(voip_fuzzers)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/replay_main\\.cpp$")
  foreach(s IN LISTS srcs)
    get_filename_component(stem ${s} NAME_WE)
    if(VOIP_FUZZ)
      add_executable(fuzz_${stem} ${s})
      target_link_libraries(fuzz_${stem} PRIVATE voip_all)
      target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
      set_target_properties(fuzz_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    elseif(VOIP_TESTS)
      add_executable(replay_${stem} ${s} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
      target_link_libraries(replay_${stem} PRIVATE voip_all)
      set_target_properties(replay_${stem} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
      add_test(NAME fuzz_replay_${stem} COMMAND replay_${stem} ${CMAKE_SOURCE_DIR}/fuzz/corpus/${stem})
      set_tests_properties(fuzz_replay_${stem} PROPERTIES LABELS unit TIMEOUT 300)
    endif()
  endforeach()
endfunction()

# Each unit test program links only what its units reach through USES, and
# tests/support: a library beyond that (or voip_all) fails the configure.
function(voip_check_test_links)
  get_property(programs GLOBAL PROPERTY VOIP_UNIT_TEST_PROGRAMS)
  get_property(all_units GLOBAL PROPERTY VOIP_LAYERS)
  set(layer_targets "")
  foreach(u IN LISTS all_units)
    voip_layer_target("${u}" t)
    list(APPEND layer_targets ${t})
  endforeach()
  set(errors "")
  foreach(p IN LISTS programs)
    get_target_property(units ${p} VOIP_TEST_UNITS)
    voip_layer_reach("${units};platform/host;src/RTOS/midware/log" reach)
    set(allowed "")
    foreach(u IN LISTS reach)
      voip_layer_target("${u}" t)
      list(APPEND allowed ${t})
    endforeach()
    get_target_property(todo ${p} LINK_LIBRARIES)
    set(seen "")
    while(todo)
      list(POP_FRONT todo lib)
      if(lib MATCHES "^\\$<" OR lib IN_LIST seen OR NOT TARGET ${lib})
        continue()
      endif()
      list(APPEND seen ${lib})
      if(lib STREQUAL "voip_all" OR (lib IN_LIST layer_targets AND NOT lib IN_LIST allowed))
        string(APPEND errors "  ${p} (units ${units}) links ${lib}\n")
        continue()
      endif()
      get_target_property(kind ${lib} TYPE)
      if(NOT kind STREQUAL "INTERFACE_LIBRARY")
        get_target_property(more ${lib} LINK_LIBRARIES)
        if(more)
          list(APPEND todo ${more})
        endif()
      endif()
      get_target_property(more ${lib} INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND todo ${more})
      endif()
    endwhile()
  endforeach()
  if(errors)
    message(FATAL_ERROR "A unit test program links beyond its units' reach:\n${errors}"
                        "Move the test to the folder of the unit it tests, give it a narrow double "
                        "(tests/support), or let it sit with the highest unit it drives.")
  endif()
endfunction()
