# Installation and the Debian package.
#   cmake --install build --prefix DIR   (make install PREFIX=DIR)
#   cd build && cpack -G DEB             (make package)
# Installs bin/interpreter-interface and share/man/man1/interpreter-interface.1.
# The version in project(... VERSION ...) is the only one: the manual page and
# the package both take it from there.
include(GNUInstallDirs)

set(INTERPRETER_MAN_PAGE ${PROJECT_BINARY_DIR}/man/interpreter-interface.1)
configure_file(${PROJECT_SOURCE_DIR}/man/interpreter-interface.1.in ${INTERPRETER_MAN_PAGE} @ONLY)

install(TARGETS interpreter-interface RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${INTERPRETER_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
