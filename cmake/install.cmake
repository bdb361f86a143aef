# Installation (`cmake --install BUILD_DIR`) and the Debian package (`cpack -G DEB` in the
# build directory): the two commands, their man pages, their bash completion, the sample
# inputs, the copyright file and the changelog. tests/package/check.sh installs, packages
# and runs the result.
include(GNUInstallDirs)

set(NATJOIN_PACKAGE_MAINTAINER "natjoin developers <natjoin@example.org>"
  CACHE STRING "Name and address written into the Maintainer field of the .deb")

# Man pages and the changelog are installed compressed as Debian does: gzip -9n, which
# stores no name and no time, so that the same text always gives the same bytes.
find_program(NATJOIN_GZIP gzip REQUIRED)
set(natjoin_staging ${PROJECT_BINARY_DIR}/packaging)
set(natjoin_gzipped "")

# natjoin_gzip(SOURCE NAME): build-time copy of SOURCE compressed to staging/NAME.gz.
function(natjoin_gzip source name)
  set(copy ${natjoin_staging}/gz/${name})
  add_custom_command(OUTPUT ${copy}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${NATJOIN_GZIP} -9nf ${copy}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  set(natjoin_gzipped ${natjoin_gzipped} ${copy}.gz PARENT_SCOPE)
endfunction()

# natjoin_install_man_page(COMMAND): man/COMMAND.1 as share/man/man1/COMMAND.1.gz.
function(natjoin_install_man_page command)
  natjoin_gzip(${PROJECT_SOURCE_DIR}/man/${command}.1 ${command}.1)
  set(natjoin_gzipped ${natjoin_gzipped} PARENT_SCOPE)
  install(FILES ${natjoin_staging}/gz/${command}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

install(TARGETS natjoin natjoin-sql RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A stripped install (the package's, or cmake --install --strip) also drops the
# compiler's .comment section, as Debian's own packages do: strip keeps it.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(command natjoin natjoin-sql)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${command}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")
natjoin_install_man_page(natjoin)
natjoin_install_man_page(natjoin-sql)

# Bash completion, under the command's own name, where bash-completion looks it up the
# first time that command is completed.
install(FILES ${PROJECT_SOURCE_DIR}/completion/natjoin ${PROJECT_SOURCE_DIR}/completion/natjoin-sql
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)

# The sample inputs, which the man pages' examples run.
file(GLOB natjoin_examples CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.txt)
install(FILES ${natjoin_examples} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
# lintian's tag for a binary that is fortified but has nothing to fortify (see the file).
install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME natjoin)

# The copyright file, in Debian's machine-readable format, takes its holder and its terms
# from LICENSE; blank lines of the terms become " .", as the format wants.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE natjoin_licence)
if(NOT natjoin_licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDER\" followed by its terms")
endif()
set(natjoin_copyright "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" natjoin_licence_terms)
string(REPLACE "\n\n" "\n.\n" natjoin_licence_terms "${natjoin_licence_terms}")
string(REPLACE "\n" "\n " natjoin_licence_terms " ${natjoin_licence_terms}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${natjoin_staging}/copyright @ONLY)

# The changelog's one entry is the project's VERSION, so it follows every version change.
# Its date is the time of configuring, or SOURCE_DATE_EPOCH when that is set.
string(TIMESTAMP natjoin_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${natjoin_staging}/changelog @ONLY)
natjoin_gzip(${natjoin_staging}/changelog changelog)

install(FILES ${natjoin_staging}/copyright ${natjoin_staging}/gz/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
add_custom_target(natjoin_packaging_files ALL DEPENDS ${natjoin_gzipped})

# The version, like the one `natjoin --version` prints, is the project's VERSION.
set(CPACK_PACKAGE_NAME natjoin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "natjoin developers")
set(CPACK_PACKAGE_CONTACT ${NATJOIN_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# One string with its own line breaks: the Description field keeps them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "natjoin reads a text file holding a query line, the word join and the"
  "names of tables in parentheses, and a number of tables, each a header line"
  "with its column names and rows of comma-separated values. It writes every"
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
