# The libFuzzer target over the whole dialogue, built only on request and only
# with clang: the fuzz preset (cmake --preset fuzz; make fuzz runs it).
# The program's sources are compiled once more here with coverage
# instrumentation and the sanitizers; the normal build is left as it is.
option(FUZZ "Build the libFuzzer target dialogue_fuzzer (clang only)" OFF)

if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang and libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()

  set(fuzz_sanitizers address,undefined)
  # The same sources, libraries and definitions as interpreter_core, the
  # platform's included (CMakeLists.txt chose them).
  get_target_property(fuzz_core_sources interpreter_core SOURCES)
  add_library(interpreter_core_fuzz STATIC ${fuzz_core_sources})
  target_include_directories(interpreter_core_fuzz PUBLIC src PRIVATE ${platform_include_directories})
  target_compile_definitions(interpreter_core_fuzz PRIVATE ${platform_definitions})
  target_link_libraries(interpreter_core_fuzz PUBLIC ${platform_libraries})
  target_compile_options(interpreter_core_fuzz PUBLIC
    -fsanitize=fuzzer-no-link,${fuzz_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)

  # Each command's model is in its file of tests/commands/, beside its cases
  # (standard library only), which the fuzzer does not run.
  add_executable(dialogue_fuzzer fuzz/DialogueFuzzer.cpp ${command_test_sources})
  target_include_directories(dialogue_fuzzer PRIVATE tests)
  target_compile_options(dialogue_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(dialogue_fuzzer PRIVATE -fsanitize=fuzzer,${fuzz_sanitizers})
  target_link_libraries(dialogue_fuzzer PRIVATE interpreter_core_fuzz)

  # Every seed once, as a test: a seed that no longer passes the checks fails.
  if(BUILD_TESTING)
    add_test(NAME fuzz_seed_corpus
             COMMAND dialogue_fuzzer -runs=0 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus)
  endif()
endif()
