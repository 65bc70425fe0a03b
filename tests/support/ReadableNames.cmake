# SPDX-License-Identifier: MIT
# Fails when ctest lists a case by a dump of its parameter's bytes ("object <…>"): that
# parameter's type has no PrintTo, and the dump holds pointers, so the name changes from run
# to run and -R or --rerun-failed cannot name the case.
# cmake -DCTEST=<ctest> -DBUILD_DIR=<build tree> -P ReadableNames.cmake
execute_process(COMMAND "${CTEST}" -N WORKING_DIRECTORY "${BUILD_DIR}"
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N in ${BUILD_DIR} failed: ${result}")
endif()
string(REGEX MATCHALL "[^\n]*object <[^\n]*" dumps "${listing}")
if(dumps)
  list(JOIN dumps "\n" lines)
  message(FATAL_ERROR "These cases are named by their parameter's bytes; give its type a "
                      "PrintTo:\n${lines}")
endif()
