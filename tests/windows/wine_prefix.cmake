# Starts Wine for the tests (cmake -P): a server that stays up until the
# cleanup step, in the tests' own prefix, with drive Q: standing for a folder
# of the build. Wine's own background programs start here with /dev/null as
# their streams: started by a test they would inherit its output pipe and
# keep ctest waiting on them.
#   -DWINE=<wine64> -DPREFIX=<prefix> [-DDRIVE_Q=<folder>] [-DSTOP=1]
if(NOT WINE OR NOT PREFIX)
  message(FATAL_ERROR "WINE and PREFIX are needed")
endif()
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
get_filename_component(_wine_dir ${WINE} DIRECTORY)
find_program(_wineserver NAMES wineserver64 wineserver PATHS ${_wine_dir} NO_DEFAULT_PATH)
if(NOT _wineserver)
  message(FATAL_ERROR "no wineserver beside ${WINE}")
endif()

if(STOP)
  execute_process(COMMAND ${_wineserver} -k INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  return()
endif()

execute_process(COMMAND ${_wineserver} -p INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND ${WINE} wineboot.exe --init RESULT_VARIABLE rc
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "wineboot failed: ${rc}")
endif()
if(DRIVE_Q)
  file(MAKE_DIRECTORY ${DRIVE_Q})
  file(REMOVE ${PREFIX}/dosdevices/q:)
  file(CREATE_LINK ${DRIVE_Q} ${PREFIX}/dosdevices/q: SYMBOLIC)
endif()
