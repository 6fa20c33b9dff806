# Install rules and the Debian package.
#   cmake --install build --prefix P    P/bin/mbawk, P/share/man/man1/mbawk.1.gz,
#                                       P/share/doc/mbawk/copyright and changelog.gz
#                                       (CHANGELOG.md as a Debian changelog)
#   cd build && cpack -G DEB            mbawk_<version>_<arch>.deb with the same files
include(GNUInstallDirs)

set(CPACK_PACKAGE_CONTACT "mbawk developers <mbawk-developers@users.noreply.invalid>")

# The man page and the changelog go compressed, as Debian wants them; gzip -n
# keeps the files free of names and times.  The changelog's date honours
# SOURCE_DATE_EPOCH.
find_program(MBAWK_GZIP gzip REQUIRED)
set(mbawk_man_page ${PROJECT_BINARY_DIR}/mbawk.1.gz)
add_custom_command(
  OUTPUT ${mbawk_man_page}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/mbawk.1 mbawk.1
  COMMAND ${MBAWK_GZIP} -9nf mbawk.1
  DEPENDS ${PROJECT_SOURCE_DIR}/doc/mbawk.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
string(TIMESTAMP mbawk_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(mbawk_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${mbawk_changelog}
  COMMAND
    ${CMAKE_COMMAND} -DMBAWK=$<TARGET_FILE:mbawk> -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DVERSION=${PROJECT_VERSION} "-DMAINTAINER=${CPACK_PACKAGE_CONTACT}"
    "-DDATE=${mbawk_changelog_date}" -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  DEPENDS mbawk ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.awk
          ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
add_custom_target(compressed_docs ALL DEPENDS ${mbawk_man_page} ${mbawk_changelog})

install(TARGETS mbawk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${mbawk_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mbawk RENAME copyright)
install(FILES ${mbawk_changelog} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/mbawk)
# lintian takes a static PIE for a shared library without its dependencies.
if(mbawk_link STREQUAL "static")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME mbawk)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mbawk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the mbawk developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AWK interpreter aware of multi-byte character sets")
set(CPACK_PACKAGE_DESCRIPTION
    "mbawk runs AWK programs on text in Shift-JIS, Japanese or Korean EUC, TCA,
Latin or UTF-8: a lead byte and the bytes after it are one character in
program text, regular expressions, field and record separators, sub/gsub and
the character-counting built-ins jindex, jlength and jsubstr.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dpkg fields have no licence field: the package carries the licence as
# its copyright file, and the description names it.
string(APPEND CPACK_PACKAGE_DESCRIPTION "\nLicence: MIT.")
# Dependencies from the libraries the binary links; dpkg-shlibdeps (dpkg-dev)
# works them out where it is installed.
find_program(MBAWK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(MBAWK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
elseif(NOT mbawk_link STREQUAL "static")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
  if(NOT MBAWK_STATIC_CXX_RUNTIME OR MBAWK_SANITIZE)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libstdc++6, libgcc-s1")
  endif()
endif()
include(CPack)
