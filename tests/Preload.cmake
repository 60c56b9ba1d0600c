# A library the file tests load into the program with LD_PRELOAD to make
# chosen system calls fail (tests/preload/FaultInjection.cpp).
add_library(fault_injection SHARED ${CMAKE_CURRENT_SOURCE_DIR}/preload/FaultInjection.cpp)
set_target_properties(fault_injection PROPERTIES PREFIX "" OUTPUT_NAME fault_injection)
# Only the program may carry the sanitizers; preloaded before their runtime,
# the library would stop it from starting.
target_compile_options(fault_injection PRIVATE -fno-sanitize=all)
target_link_options(fault_injection PRIVATE -fno-sanitize=all)
target_compile_definitions(dialogue_tests PRIVATE FAULT_INJECTION_LIBRARY="$<TARGET_FILE:fault_injection>")
add_dependencies(dialogue_tests fault_injection)
