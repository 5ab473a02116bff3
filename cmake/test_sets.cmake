# One build target per test label, so that a configuration builds only what the tests it runs
# need: `unit_tests` builds every test program labelled unit, `engine_tests` those labelled
# engine, `rtsan_tests` those labelled rtsan. The helper programs a test runs and what it links
# come along as its dependencies.

# orbine_add_test_set(<target> <label>), after every orbine_test.
function(orbine_add_test_set name label)
  get_property(programs GLOBAL PROPERTY ORBINE_TEST_PROGRAMS_${label})
  add_custom_target(${name})
  if(programs)
    add_dependencies(${name} ${programs})
  endif()
endfunction()
