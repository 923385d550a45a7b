# How many of CTest's slots a test takes. scripts/test gives CTest twice as many slots as cores,
# since most tests mostly wait; a test that starts a browser, a WebKit window or an agent program
# keeps about a core busy for its whole run, so it takes two slots: at most as many of them run at
# once as there are cores, on two cores or on thirty-two. (Four slots each ran the walks one at a
# time on two cores, which alone would take most of CI's hour.)
set(vorn_browser_test_processors 2)

# The slots are also a CTest resource, "cores", of which scripts/test declares as many: every test
# claims its slots of it, except a test labelled `waits`. Such a test spends minutes waiting on a
# slow or hung folder's stand-in with next to no CPU, so it runs beside the working tests instead
# of keeping one of them out (on two cores those waits left the cores idle for minutes); it claims
# one of the eight places of the resource "waits" instead, and CTest has eight slots more for them.
# Run without the resource file (ctest by hand), CTest ignores the claims and counts slots alone.
function(vorn_test_claim out slots)
  set(${out} RESOURCE_GROUPS cores:${slots} PARENT_SCOPE)
endfunction()

# Gives every test this folder added (not those discovered in a GoogleTest program) its claim.
function(vorn_claim_cores)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT "waits" IN_LIST labels)
      get_test_property(${test} PROCESSORS slots)
      if(NOT slots)
        set(slots 1)
      endif()
      vorn_test_claim(claim ${slots})
      set_tests_properties(${test} PROPERTIES ${claim})
    endif()
  endforeach()
endfunction()
