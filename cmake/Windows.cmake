# The Windows build (cross-compiled with cmake/mingw-w64-x86_64.cmake): the
# program, its tests run under Wine, and the zip for download.
#   make windows          build-windows/interpreter-interface.exe
#   make test-windows     the tests, under Wine
#   make package-windows  build-windows/interpreter-interface-<version>-win64.zip

# Tests run under Wine, in a prefix inside the build directory.
set(WINE_PREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${WINE_PREFIX})

if(BUILD_TESTING)
  # Wine's first start of the prefix (wineboot: some seconds, far more under
  # load, with Wine's messages) happens here, before any test, instead of in
  # the first test that runs: every Windows test needs this fixture.
  add_test(NAME wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${WINE_PREFIX} --ready)
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 600)
  add_subdirectory(tests/windows)
endif()

# The zip: the program, the README, the licence, the notices of the runtime
# in the program and the Windows manual as plain text, with Windows line
# breaks.
set(INTERPRETER_MAN_PAGE ${PROJECT_BINARY_DIR}/man/interpreter-interface-windows.1)
configure_file(${PROJECT_SOURCE_DIR}/man/interpreter-interface-windows.1.in ${INTERPRETER_MAN_PAGE} @ONLY)
set(package_text_dir ${PROJECT_BINARY_DIR}/package-text)
set(package_texts ${package_text_dir}/interpreter-interface.txt ${package_text_dir}/README.txt
    ${package_text_dir}/LICENSE.txt ${package_text_dir}/THIRD-PARTY.txt)
# The program carries mingw-w64's start-up code and winpthreads, linked
# statically; their licences ask for their notices to go with it. Debian's
# package of them holds those notices.
set(mingw_notices /usr/share/doc/mingw-w64-x86-64-dev/copyright)
if(NOT EXISTS ${mingw_notices})
  message(FATAL_ERROR "${mingw_notices} (Debian package mingw-w64-x86-64-dev) is missing: the zip needs the notices of the runtime linked into the program")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/third-party-preface.txt
  "interpreter-interface.exe is linked statically with the runtime of GCC (libstdc++ and libgcc,\n"
  "under the GPL 3 with the GCC Runtime Library Exception, which sets no condition on the\n"
  "program) and with mingw-w64's start-up code, its runtime libraries (libmingw32, libmingwex)\n"
  "and its winpthreads library, whose copyright and licence notices follow, as Debian ships\n"
  "them with mingw-w64-x86-64-dev.\n"
  "\n")
add_custom_command(
  OUTPUT ${package_texts}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${package_text_dir}
  COMMAND sh -c "groff -Tutf8 -P-cbou -rHY=0 -mandoc '${INTERPRETER_MAN_PAGE}' | sed 's/$/\\r/' > '${package_text_dir}/interpreter-interface.txt'"
  COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/README.md' > '${package_text_dir}/README.txt'"
  COMMAND sh -c "sed 's/$/\\r/' '${PROJECT_SOURCE_DIR}/LICENSE' > '${package_text_dir}/LICENSE.txt'"
  COMMAND sh -c "cat '${PROJECT_BINARY_DIR}/third-party-preface.txt' '${mingw_notices}' | sed 's/$/\\r/' > '${package_text_dir}/THIRD-PARTY.txt'"
  DEPENDS ${INTERPRETER_MAN_PAGE} ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${mingw_notices}
  COMMENT "The manual, the README, the licence and the runtime's notices as plain text with CR LF"
  VERBATIM)
add_custom_target(package_text ALL DEPENDS ${package_texts})

install(TARGETS interpreter-interface RUNTIME DESTINATION .)
install(FILES ${package_texts} DESTINATION .)

# CPack takes the name and version from project() and names the zip
# <name>-<version>-win64 by itself.
set(CPACK_GENERATOR ZIP)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# The end-to-end test of the real .exe on a pseudo-terminal under Wine is a
# native program: a project of its own, built with the machine's compiler.
if(BUILD_TESTING)
  include(ExternalProject)
  ExternalProject_Add(wine_console_tests
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/windows/wine-console
    BINARY_DIR ${PROJECT_BINARY_DIR}/wine-console
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON)
  add_test(NAME wine_console COMMAND ${PROJECT_BINARY_DIR}/wine-console/wine_console_tests)
  set_tests_properties(wine_console PROPERTIES
    FIXTURES_REQUIRED wine_prefix
    TIMEOUT 300
    ENVIRONMENT "WINDOWS_PROGRAM=$<TARGET_FILE:interpreter-interface>;CONSOLE_MODE_PROBE=$<TARGET_FILE:console_mode_probe>;HANG_UP_PROBE=$<TARGET_FILE:hang_up_probe>;WINE_RUN=${PROJECT_SOURCE_DIR}/cmake/wine-run.sh;WINE_PREFIX=${WINE_PREFIX}")
endif()

# The zip, made into a temporary directory, unpacked and its program run.
if(BUILD_TESTING)
  add_test(NAME package_zip
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/package_zip_test.sh ${PROJECT_BINARY_DIR}
                   ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh ${WINE_PREFIX})
  set_tests_properties(package_zip PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED wine_prefix)
endif()
