include(GNUInstallDirs)

# Warnings and sanitizers are set per target, never globally, so third-party code stays untouched.
function(velmaro_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wconversion -Wshadow -Wnon-virtual-dtor)
  # Double arithmetic runs in the order written on every target: no fused multiply-add, which
  # compilers otherwise form wherever the instruction set (ARM64, x86-64-v3) has one.
  if(MSVC)
    target_compile_options(${target} PRIVATE /fp:precise)
  else()
    target_compile_options(${target} PRIVATE -ffp-contract=off)
  endif()
  velmaro_target_sanitizers(${target})
endfunction()

function(velmaro_target_sanitizers target)
  if(VELMARO_SANITIZE_ADDRESS)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(VELMARO_SANITIZE_THREAD)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# One test executable per source folder: tests/<module>/*.cpp. Threaded modules carry the label
# "threaded" so that the ThreadSanitizer build runs just them.
function(velmaro_add_test_module module)
  cmake_parse_arguments(ARG "THREADED" "" "LIBRARIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${module}/*.cpp)
  if(NOT sources)
    return()
  endif()
  # Test files that need a system the build does not target name the reason: each becomes a test
  # that reports itself skipped with that reason, so the run lists what it left out.
  foreach(entry IN LISTS VELMARO_TESTS_NOT_BUILT)
    string(REGEX MATCH "^([^:]+):(.*)$" matched "${entry}")
    set(file ${CMAKE_MATCH_1})
    set(reason "${CMAKE_MATCH_2}")
    if(file MATCHES "^${module}/")
      list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      add_test(NAME skipped.${file} COMMAND ${CMAKE_COMMAND} -E echo "SKIPPED: ${reason}")
      set_tests_properties(skipped.${file} PROPERTIES SKIP_REGULAR_EXPRESSION "SKIPPED:" LABELS ${module})
    endif()
  endforeach()
  if(NOT sources)
    return()
  endif()
  set(target velmaro_${module}_tests)
  add_executable(${target} ${sources})
  velmaro_target_defaults(${target})
  target_link_libraries(${target} PRIVATE velmaro_engine velmaro_test_support ${ARG_LIBRARIES} GTest::gtest GTest::gmock GTest::gtest_main)
  add_dependencies(${target} velmaro_runtime_files)
  # One label per module (a list would be split apart by gtest_discover_tests); the ThreadSanitizer
  # run selects the "-threaded" ones by pattern.
  set(labels ${module})
  if(ARG_THREADED)
    set(labels ${module}-threaded)
  endif()
  # Cross-built tests are listed when CTest runs them (under the emulator), not while building.
  set(discovery_mode POST_BUILD)
  if(CMAKE_CROSSCOMPILING)
    set(discovery_mode PRE_TEST)
  endif()
  gtest_discover_tests(${target}
    WORKING_DIRECTORY ${VELMARO_RUNTIME_DIR}
    DISCOVERY_TIMEOUT 60
    DISCOVERY_MODE ${discovery_mode}
    PROPERTIES LABELS ${labels} TIMEOUT 300)
endfunction()
