# The test and benchmark programs, and the build targets that gather them per label.
include(GoogleTest)

# orbine_test(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s] [PRIVATE_DEV_SHM])
# A GoogleTest program; each of its tests becomes a CTest test with the label.
# PRIVATE_DEV_SHM: in a cross build the program runs under the emulator with a /dev/shm of its own
# (tests/support/private-dev-shm). libjack keeps its metadata database in /dev/shm/jack_db-<uid>,
# and the armhf build of that database cannot share it with the native one: whichever comes second
# fails to open it. So the armhf JACK clients, and the armhf jackd they start, get their own, and no
# native JACK client on this machine loses its metadata to them.
function(orbine_test name)
  cmake_parse_arguments(T "PRIVATE_DEV_SHM" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${name} ${T_SOURCES})
  # Read by gtest_discover_tests below, for the listing and for every test it registers.
  if(T_PRIVATE_DEV_SHM AND CMAKE_CROSSCOMPILING)
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/tests/support/private-dev-shm ${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  set_property(GLOBAL APPEND PROPERTY ORBINE_TEST_PROGRAMS_${T_LABEL} ${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
endfunction()

# orbine_benchmark(<name> SOURCES ... [LIBS ...]): run once, briefly, by CTest (label bench).
function(orbine_benchmark name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 300)
endfunction()

# One build target per test label, so that a configuration builds only what the tests it runs
# need: `unit_tests` builds every test program labelled unit, `engine_tests` those labelled
# engine, `rtsan_tests` those labelled rtsan, `armhf_jackd_tests` those of a cross build on its
# own jackd (armhf-jackd). The helper programs a test runs and what it links come along as its
# dependencies. Call after every orbine_test.
# orbine_add_test_set(<target> <label>)
function(orbine_add_test_set name label)
  get_property(programs GLOBAL PROPERTY ORBINE_TEST_PROGRAMS_${label})
  add_custom_target(${name})
  if(programs)
    add_dependencies(${name} ${programs})
  endif()
endfunction()
