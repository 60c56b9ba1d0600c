# Installation.
#   cmake --install build --prefix DIR   (make install PREFIX=DIR)
# Installs bin/interpreter-interface, share/man/man1/interpreter-interface.1.gz
# and, in share/doc/interpreter-interface, the licence as a machine-readable
# copyright file and the changelog (changelog.gz: the package is native, its
# packaging part of this tree). The Debian package is built from debian/ by
# dpkg-buildpackage (make package, tools/debian-package.sh), whose debhelper
# installs the copyright file and the changelog itself (INSTALL_DOCS off).
# The version in project(... VERSION ...) is the only one: the manual page
# takes it from there, and the newest entry of debian/changelog, which gives
# the package its version, must be of that version.
include(GNUInstallDirs)
option(INSTALL_DOCS "Install the copyright file and the changelog in share/doc" ON)

set(INTERPRETER_MAN_PAGE ${PROJECT_BINARY_DIR}/man/interpreter-interface.1)
configure_file(${PROJECT_SOURCE_DIR}/man/interpreter-interface.1.in ${INTERPRETER_MAN_PAGE} @ONLY)

# Compressed as Debian's tools compress them: best, without name or time, so
# that the same source gives the same bytes.
set(compressed_dir ${PROJECT_BINARY_DIR}/compressed)
add_custom_command(
  OUTPUT ${compressed_dir}/interpreter-interface.1.gz ${compressed_dir}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${compressed_dir}
  COMMAND sh -c "gzip -9n <'${INTERPRETER_MAN_PAGE}' >'${compressed_dir}/interpreter-interface.1.gz'"
  COMMAND sh -c "gzip -9n <'${PROJECT_SOURCE_DIR}/debian/changelog' >'${compressed_dir}/changelog.gz'"
  DEPENDS ${INTERPRETER_MAN_PAGE} ${PROJECT_SOURCE_DIR}/debian/changelog
  COMMENT "The manual page and the changelog compressed with gzip -9n"
  VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${compressed_dir}/interpreter-interface.1.gz ${compressed_dir}/changelog.gz)

install(TARGETS interpreter-interface RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The compiler's name and version (.comment) are taken out of the installed
# program, as Debian's tools do for a package.
if(CMAKE_OBJCOPY)
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/interpreter-interface\" COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${compressed_dir}/interpreter-interface.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(INSTALL_DOCS)
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${compressed_dir}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog's newest entry is not of version ${PROJECT_VERSION}: ${changelog_top}")
endif()
