# include(${CMAKE_SOURCE_DIR}/tests/e2e/lib/e2e.cmake) in a feature folder, then:
#
# zanvo_e2e_node_test(NAME file.test.mjs [LOCK_PORTS] [TIMEOUT s] [ENV VAR=value...]): runs a
# node:test file against the real binary on a private X display inside its own D-Bus session,
# labelled "e2e". The test sees ZANVO_BIN (the shell), ZANVO_XTOOL and ZANVO_BUILD_DIR.
include_guard(GLOBAL)

function(zanvo_e2e_node_test name file)
  cmake_parse_arguments(ARG "LOCK_PORTS" "TIMEOUT" "ENV" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_SOURCE_DIR}/tests/e2e/lib/x-session.sh node --test --test-reporter=spec
                   ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set(env "ZANVO_BIN=$<TARGET_FILE:zanvo-chat>" "ZANVO_XTOOL=$<TARGET_FILE:xtool>"
      "ZANVO_BUILD_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV})
  set_tests_properties(${name} PROPERTIES LABELS e2e TIMEOUT ${ARG_TIMEOUT})
  set_property(TEST ${name} PROPERTY ENVIRONMENT "${env}")
  if(ARG_LOCK_PORTS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK chat_ports)
  endif()
endfunction()
