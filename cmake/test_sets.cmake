# One build target per test directory, so that a configuration builds only what its tests need:
# `unit_tests` builds every target defined under tests/unit (test programs and the helper programs
# they run), `engine_tests` those under tests/engine, `rtsan_tests` those under tests/rtsan. What
# they link comes along as a dependency.

# Every buildable target defined in `dir` and in the directories below it.
function(orbine_targets_below out dir)
  get_property(found DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(targets "")
  foreach(target IN LISTS found)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT type STREQUAL "UTILITY")
      list(APPEND targets ${target})
    endif()
  endforeach()
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    orbine_targets_below(below "${child}")
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# orbine_add_test_set(<target> <directory below the top>): nothing when the directory was not
# configured.
function(orbine_add_test_set name dir)
  set(dir "${PROJECT_SOURCE_DIR}/${dir}")
  get_filename_component(parent "${dir}" DIRECTORY)
  get_property(configured DIRECTORY "${parent}" PROPERTY SUBDIRECTORIES)
  get_property(from_top DIRECTORY "${PROJECT_SOURCE_DIR}" PROPERTY SUBDIRECTORIES)
  list(APPEND configured ${from_top})
  if(NOT dir IN_LIST configured)
    return()
  endif()
  orbine_targets_below(targets "${dir}")
  add_custom_target(${name})
  if(targets)
    add_dependencies(${name} ${targets})
  endif()
endfunction()
