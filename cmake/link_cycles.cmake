# Fails the configure step when the project's libraries depend on each other
# (directly or around a longer loop). Static libraries in a cycle still link,
# so nothing else would notice; but then neither side can be built, tested or
# reused without the other, and a change to one rebuilds and re-tests both.
#
#   kv_check_link_cycles()   # once, after every folder is added
#
# The graph is read from the targets' LINK_LIBRARIES and
# INTERFACE_LINK_LIBRARIES (public, private and interface dependencies alike:
# a static library's users link all of them). Only the
# project's own library targets are nodes; imported and system libraries end
# the walk.
include_guard(GLOBAL)

function(_kv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _kv_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Depth-first walk; a library met again while it is still on the path closes
# a cycle. Results go through global properties (the walk recurses).
function(_kv_visit lib path)
  set_property(GLOBAL PROPERTY _KV_STATE_${lib} active)
  list(APPEND path ${lib})
  get_property(deps GLOBAL PROPERTY _KV_DEPS_${lib})
  foreach(dep ${deps})
    get_property(state GLOBAL PROPERTY _KV_STATE_${dep})
    if(state STREQUAL "active")
      list(FIND path ${dep} at)
      list(SUBLIST path ${at} -1 loop)
      list(APPEND loop ${dep})
      list(JOIN loop " -> " text)
      set_property(GLOBAL APPEND PROPERTY _KV_CYCLES "${text}")
    elseif(NOT state)
      _kv_visit(${dep} "${path}")
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY _KV_STATE_${lib} done)
endfunction()

function(kv_check_link_cycles)
  _kv_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(libs)
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(type MATCHES "^(STATIC|SHARED|OBJECT|MODULE)_LIBRARY$")
      list(APPEND libs ${t})
    endif()
  endforeach()
  foreach(lib ${libs})
    get_target_property(links ${lib} LINK_LIBRARIES)
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    list(APPEND links ${iface})
    set(deps)
    foreach(item ${links})
      # $<LINK_ONLY:x> and similar wrappers name a target all the same.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" item "${item}")
      if(item IN_LIST libs AND NOT item STREQUAL lib)
        list(APPEND deps ${item})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES deps)
    set_property(GLOBAL PROPERTY _KV_DEPS_${lib} ${deps})
  endforeach()
  foreach(lib ${libs})
    get_property(state GLOBAL PROPERTY _KV_STATE_${lib})
    if(NOT state)
      _kv_visit(${lib} "")
    endif()
  endforeach()
  get_property(cycles GLOBAL PROPERTY _KV_CYCLES)
  if(cycles)
    list(JOIN cycles "\n  " text)
    message(FATAL_ERROR "Libraries that depend on each other:\n  ${text}\n"
                        "Move the shared step above both, or into the lower one.")
  endif()
endfunction()
