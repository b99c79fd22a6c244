# Writes what each of the project's targets may include, for
# scripts/check-includes. Every library gets the source root as its include
# folder, so the compiler finds any header from anywhere; the declared
# dependencies bound nothing unless something checks them.
#
#   kv_write_include_bounds()   # once, after every folder is added
#
# include_bounds.txt in the build folder names the source root and the build
# folder on its first lines (root <folder>, build <folder>), then has one
# block per target:
#   target <name> <type> <folder>
#   source <file>            (each source in the source tree, not generated)
#   sees <name>              (itself and each target whose headers it may include)
# A target sees what its compiler would see if each library's include folder
# were its own: itself, the libraries it links (public or private), and what
# those pass on to their users (INTERFACE_LINK_LIBRARIES, less the
# $<LINK_ONLY:...> entries a static library's private dependencies become).
# A target that builds against libraries it does not link (a module whose
# program supplies them) names them in its KV_BUILDS_AGAINST property, and
# sees them and what they pass on as if it linked them.
include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/link_cycles.cmake)

# The project target named by a link item, or "" (imported, system, flags).
function(_kv_link_target item out)
  set(name "")
  if(NOT item MATCHES "^\\$<")
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        set(name ${item})
      endif()
    endif()
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# The targets a user of `lib` sees through it (itself first), memoised in a
# global property; the graph has no cycles (link_cycles.cmake).
function(_kv_passed_on lib out)
  get_property(done GLOBAL PROPERTY _KV_SEEN_${lib} SET)
  if(NOT done)
    set(seen ${lib})
    get_target_property(iface ${lib} INTERFACE_LINK_LIBRARIES)
    foreach(item ${iface})
      _kv_link_target("${item}" dep)
      if(dep)
        _kv_passed_on(${dep} more)
        list(APPEND seen ${more})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES seen)
    set_property(GLOBAL PROPERTY _KV_SEEN_${lib} ${seen})
  endif()
  get_property(seen GLOBAL PROPERTY _KV_SEEN_${lib})
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(kv_write_include_bounds)
  _kv_collect_targets(${CMAKE_SOURCE_DIR} all)
  set(text "root ${CMAKE_SOURCE_DIR}\nbuild ${CMAKE_BINARY_DIR}\n")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|MODULE_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(sources ${t} SOURCES)
    if(NOT sources)
      set(sources "")
    endif()
    set(lines "target ${t} ${type} ${dir}")
    foreach(s ${sources})
      if(s MATCHES "^\\$<")
        continue()
      endif()
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      cmake_path(NORMAL_PATH s)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${s}" in_tree)
      cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${s}" generated)
      if(in_tree AND NOT generated)
        list(APPEND lines "source ${s}")
      endif()
    endforeach()
    set(sees ${t})
    get_target_property(links ${t} LINK_LIBRARIES)
    get_target_property(against ${t} KV_BUILDS_AGAINST)
    if(against)
      list(APPEND links ${against})
    endif()
    foreach(item ${links})
      _kv_link_target("${item}" dep)
      if(dep)
        _kv_passed_on(${dep} more)
        list(APPEND sees ${more})
      endif()
    endforeach()
    list(REMOVE_DUPLICATES sees)
    list(TRANSFORM sees PREPEND "sees ")
    list(APPEND lines ${sees})
    list(JOIN lines "\n" block)
    string(APPEND text "${block}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/include_bounds.txt "${text}")
endfunction()
