# SQLite from its amalgamation (public domain), for the Windows builds of
# kelvaro-fleet: the static library kelvaro_sqlite. scripts/bootstrap puts the
# files into amalgamation/; their hashes are checked here, at configure time.
set(KELVARO_SQLITE_DIR ${CMAKE_CURRENT_LIST_DIR}/amalgamation)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/sqlite3.sha256 kelvaro_sqlite_hashes)
foreach(line IN LISTS kelvaro_sqlite_hashes)
  if(NOT line MATCHES "^([0-9a-f]+)  ([a-z0-9_.]+)$")
    message(FATAL_ERROR "third_party/sqlite/sqlite3.sha256: bad line '${line}'")
  endif()
  set(expected ${CMAKE_MATCH_1})
  set(file ${KELVARO_SQLITE_DIR}/${CMAKE_MATCH_2})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "${file} is missing: run scripts/bootstrap (it fetches SQLite's amalgamation)")
  endif()
  file(SHA256 ${file} actual)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${file}: SHA-256 ${actual}, expected ${expected} (third_party/sqlite/sqlite3.sha256); "
                        "run scripts/bootstrap")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/sqlite3.sha256)

add_library(kelvaro_sqlite STATIC ${KELVARO_SQLITE_DIR}/sqlite3.c)
target_include_directories(kelvaro_sqlite SYSTEM PUBLIC ${KELVARO_SQLITE_DIR})
# One thread uses the database; a database file never loads code; string
# literals in SQL are single-quoted only.
target_compile_definitions(kelvaro_sqlite PRIVATE SQLITE_THREADSAFE=0 SQLITE_OMIT_LOAD_EXTENSION SQLITE_DQS=0
                           SQLITE_DEFAULT_MEMSTATUS=0 SQLITE_OMIT_DEPRECATED)
target_compile_options(kelvaro_sqlite PRIVATE -O2 -w)
