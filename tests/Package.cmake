# The manual page and the Debian package (debian/, built by dpkg-buildpackage
# through tools/debian-package.sh), checked by tests/package_test.sh. The
# package is built once, into debian-package/ of the build directory (the
# fixture debian_package); the package test then checks the .changes and the
# .deb, unpacks it with dpkg -x and runs the unpacked program through the
# dialogue tests selected below, and the lintian test checks the .changes.
# Needs dpkg-dev, debhelper, the Build-Depends, binutils, groff-base and
# man-db; the lintian check, lintian.
set(PACKAGE_SESSION_TESTS "Menu*:Command*:Terminal.WithoutATerminalEndsWithStatusOne"
    CACHE STRING "gtest filter of the dialogue tests run against the packaged program")
set(package_dir ${PROJECT_BINARY_DIR}/debian-package)

add_test(NAME man_page
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh manpage
                 ${PROJECT_BINARY_DIR}/man/interpreter-interface.1 ${PROJECT_VERSION})
set_tests_properties(man_page PROPERTIES LABELS standalone)

add_test(NAME package_build
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh build ${PROJECT_SOURCE_DIR} ${package_dir})
set_tests_properties(package_build PROPERTIES TIMEOUT 600 FIXTURES_SETUP debian_package)

add_test(NAME package_deb
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh package
                 ${package_dir} ${PROJECT_VERSION} $<TARGET_FILE:dialogue_tests> ${PACKAGE_SESSION_TESTS}
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(package_deb PROPERTIES TIMEOUT 300 FIXTURES_REQUIRED debian_package)

# lintian --pedantic over the same packages; skipped where lintian is missing.
add_test(NAME package_lintian
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/package_test.sh lintian ${package_dir})
set_tests_properties(package_lintian PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED debian_package)

# What ./run.sh and ./test.sh install, or tell an ordinary user to install.
add_test(NAME prerequisites
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/prerequisites_test.sh ${PROJECT_SOURCE_DIR}/tools/prerequisites.sh)
set_tests_properties(prerequisites PROPERTIES LABELS standalone)
