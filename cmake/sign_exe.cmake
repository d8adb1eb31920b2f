# Signs a Windows program in place with Authenticode (osslsigncode); the
# build runs it on Quorvane.exe right after linking (cmake/windows_exe.cmake).
#   cmake -DOSSLSIGNCODE=<osslsigncode> -DFILE=<program.exe> -DCERT=<file>
#         [-DKEY=<key.pem>] [-DPASSWORD_FILE=<file>] [-DTIMESTAMP_URL=<url>]
#         [-DDESCRIPTION=<text>] -P sign_exe.cmake
# CERT alone is a PKCS#12 file; with KEY it is a PEM certificate (chain) and
# KEY its PEM private key. A password comes from PASSWORD_FILE (its first
# line), or else from the environment variable QUORVANE_SIGN_PASSWORD, and
# never from a command line: it shows in no build log and no process list.
# The program is replaced only by a complete signed copy. When signing fails
# the unsigned program is deleted, so that nothing unsigned is left where the
# signed program is expected.

foreach(_required IN ITEMS OSSLSIGNCODE FILE CERT)
  if("${${_required}}" STREQUAL "")
    message(FATAL_ERROR "sign_exe.cmake: ${_required} is not set")
  endif()
endforeach()

set(_args sign -h sha256)
if(NOT "${DESCRIPTION}" STREQUAL "")
  list(APPEND _args -n "${DESCRIPTION}")
endif()
if("${KEY}" STREQUAL "")
  list(APPEND _args -pkcs12 "${CERT}")
else()
  list(APPEND _args -certs "${CERT}" -key "${KEY}")
endif()

# The password (the first line of PASSWORD_FILE, or the environment's) goes
# to osslsigncode through a file in a folder only the builder can enter,
# removed on every way out.
set(_private "")
if(NOT "${PASSWORD_FILE}" STREQUAL "" OR DEFINED ENV{QUORVANE_SIGN_PASSWORD})
  if(NOT "${PASSWORD_FILE}" STREQUAL "")
    file(READ "${PASSWORD_FILE}" _password)
    string(REGEX REPLACE "[\r\n].*$" "" _password "${_password}")
  else()
    set(_password "$ENV{QUORVANE_SIGN_PASSWORD}")
  endif()
  string(RANDOM LENGTH 16 _tag)
  set(_private "${FILE}.pass-${_tag}")
  file(MAKE_DIRECTORY "${_private}")
  file(CHMOD "${_private}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  file(WRITE "${_private}/password" "${_password}")
  unset(_password)
  list(APPEND _args -readpass "${_private}/password")
endif()

if(NOT "${TIMESTAMP_URL}" STREQUAL "")
  list(APPEND _args -ts "${TIMESTAMP_URL}")
endif()

set(_signed "${FILE}.signing")
file(REMOVE "${_signed}")
execute_process(COMMAND "${OSSLSIGNCODE}" ${_args} -in "${FILE}" -out "${_signed}"
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
if(NOT _private STREQUAL "")
  file(REMOVE_RECURSE "${_private}")
endif()
if(NOT _rc EQUAL 0 OR NOT EXISTS "${_signed}")
  file(REMOVE "${_signed}" "${FILE}")
  message(FATAL_ERROR "Signing ${FILE} failed (${_rc}); the unsigned file was deleted:\n${_out}")
endif()
file(RENAME "${_signed}" "${FILE}")
message(STATUS "Signed ${FILE}")
