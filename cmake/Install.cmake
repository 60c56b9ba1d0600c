# Installation and the Debian package.
#   cmake --install build --prefix DIR   (make install PREFIX=DIR)
#   cd build && cpack -G DEB             (make package)
# Installs bin/interpreter-interface, share/man/man1/interpreter-interface.1.gz
# and, in share/doc/interpreter-interface, the licence as a machine-readable
# copyright file and the changelog (changelog.gz: the package is native, its
# packaging part of this tree). The version in project(... VERSION ...) is
# the only one: the manual page and the package both take it from there, and
# the newest entry of debian/changelog must be of that version.
include(GNUInstallDirs)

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
install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${compressed_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${PROJECT_NAME})

file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${PROJECT_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog's newest entry is not of version ${PROJECT_VERSION}: ${changelog_top}")
endif()

# CPack takes the package's name, version and summary from project(), the
# Debian maintainer from CPACK_PACKAGE_CONTACT and the prefix /usr for a .deb
# by itself; only what differs from its defaults is set here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_VENDOR "interpreter-interface maintainers")
set(CPACK_PACKAGE_CONTACT "interpreter-interface maintainers <maintainers@users.noreply.c-seed-3b3c0a4f.example>")
# The long description of the package, in lines of Debian's width.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "A console program with which one person keeps the source text of a small"
  "program in memory as numbered lines and works on it through a menu of"
  "single-key commands: load it from a text file, list it, append, insert,"
  "delete and replace lines, and save it to a text file. Keys are read"
  "straight from the terminal; lines, line numbers and file names come from"
  "standard input, which may be a file or a pipe.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION editors)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The shared libraries the binary links are found by dpkg-shlibdeps (dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# cmake --build build --target package_source: the tree without its build
# directories. The patterns are regular expressions that CPack writes into a
# file of its own and reads back, so a dot is matched by [.] rather than by
# an escape that would not survive the trip.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/" "/bench/data/" "/bench/out/")

include(CPack)
