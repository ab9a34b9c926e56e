# Builds the fuzz targets with Clang (a separate project: the readers must be
# compiled by Clang with libFuzzer's coverage) and gives each a short run in
# the test suite. Skipped, with a note, where clang++ is not installed.
option(ONDREL_FUZZ "Build the libFuzzer targets of the file readers (needs clang++)" ON)
if(NOT ONDREL_FUZZ)
  return()
endif()
find_program(ONDREL_CLANGXX clang++)
if(NOT ONDREL_CLANGXX)
  message(STATUS "clang++ not found: the fuzz targets are not built (scripts/bootstrap.sh installs it)")
  return()
endif()
include(ExternalProject)
set(ONDREL_FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz/bin)
ExternalProject_Add(ondrel_fuzz
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/fuzz
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${ONDREL_CLANGXX} -DONDREL_SOURCE_DIR=${CMAKE_SOURCE_DIR}
             -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
foreach(target settings voice_cache voice_metadata wav_header pickle_structure quick_speak_csv studio_session worker_frame
               server_answer pronunciation_csv speech_history prompt_archive)
  add_test(NAME fuzz_${target}_short
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/fuzz.sh --seconds 5 --bin-dir ${ONDREL_FUZZ_BIN} ${target}
           WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(fuzz_${target}_short PROPERTIES LABELS "fuzz" TIMEOUT 120)
endforeach()
