# Writes changelog.gz, the package's Debian changelog, from CHANGELOG.md:
#   cmake -DMBAWK=... -DSOURCE_DIR=... -DVERSION=... -DMAINTAINER=... -DDATE=... -P debian_changelog.cmake
# run in the directory that gets the file.  The mbawk of a sanitizer build
# keeps its pools until exit: they are no leak.
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(
  COMMAND ${MBAWK} -W lang-utf8 -f ${SOURCE_DIR}/cmake/debian_changelog.awk -v version=${VERSION}
          -v maintainer=${MAINTAINER} -v date=${DATE} ${SOURCE_DIR}/CHANGELOG.md
  OUTPUT_FILE changelog
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "debian_changelog.awk failed: ${status}")
endif()
execute_process(COMMAND gzip -9nf changelog RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip of the changelog failed: ${status}")
endif()
