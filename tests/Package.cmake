# The manual page and the Debian package (cmake/Install.cmake), checked by
# tests/package_test.sh. The package test builds the .deb with CPack into a
# temporary directory, unpacks it with dpkg -x and runs the unpacked program
# through the dialogue tests selected below. Needs cmake, dpkg-dev, file,
# groff-base and man-db; its lintian check, lintian.
set(PACKAGE_SESSION_TESTS "Menu*:Terminal.WithoutATerminalEndsWithStatusOne"
    CACHE STRING "gtest filter of the dialogue tests run against the packaged program")

add_test(NAME man_page
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh manpage
                 ${PROJECT_BINARY_DIR}/man/interpreter-interface.1 ${PROJECT_VERSION})

add_test(NAME package_deb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh package
                 ${PROJECT_BINARY_DIR} ${PROJECT_VERSION} $<TARGET_FILE:dialogue_tests> ${PACKAGE_SESSION_TESTS}
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(package_deb PROPERTIES TIMEOUT 300)

# lintian --pedantic over the same package; skipped where lintian is missing.
add_test(NAME package_lintian
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh lintian ${PROJECT_BINARY_DIR})
set_tests_properties(package_lintian PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)

# What ./run.sh and ./test.sh install, or tell an ordinary user to install.
add_test(NAME prerequisites
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/prerequisites_test.sh ${PROJECT_SOURCE_DIR}/tools/prerequisites.sh)
