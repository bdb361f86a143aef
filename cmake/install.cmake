# Installation (`cmake --install BUILD_DIR`) and the Debian package (`cpack -G DEB` in the
# build directory). tests/package/check.sh installs, packages and runs the result.
include(GNUInstallDirs)

install(TARGETS natjoin natjoin-sql RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/natjoin.1 ${PROJECT_SOURCE_DIR}/man/natjoin-sql.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(NATJOIN_PACKAGE_MAINTAINER "natjoin developers <natjoin@example.org>"
  CACHE STRING "Name and address written into the Maintainer field of the .deb")

# The version, like the one `natjoin --version` prints, is the project's VERSION.
set(CPACK_PACKAGE_NAME natjoin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "natjoin developers")
set(CPACK_PACKAGE_CONTACT ${NATJOIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One string with its own line breaks: the Description field keeps them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "natjoin reads a text file holding a query line such as"
  "join(staff,departments) and a number of tables, each a header line with"
  "its column names and rows of comma-separated values. It writes every"
  "table back with its columns in sorted order, then the natural join of"
  "the named tables, taken left to right on their shared column names, or"
  "their cross product when two tables share no column. Tables are bags:"
  "duplicate rows are kept and joined like any other row."
  "natjoin-sql writes the same query as CSV files and one SQL script that"
  "SQLite, DuckDB or PostgreSQL runs to natjoin's result.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${NATJOIN_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends (libc6, libstdc++6, libgcc-s1 with their versions) is computed by dpkg-shlibdeps
# from the built binary; dpkg-dev provides it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
