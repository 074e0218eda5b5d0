# take_sources(<list> <dir> <out> <file>...): moves the named files of <dir>
# out of the globbed source list <list> into <out>.
#
# A library globs its folder; a few pure units (readers and writers of bytes,
# value types) go into a small library of their own that the big one links,
# so that a target needing only those (a fuzz target) compiles nothing else
# and the rest of the build compiles them once. A named file that is gone
# fails the configure, so a rename shows here; OPTIONAL:<file> is taken only
# when it exists.
function(take_sources list dir out)
  set(rest ${${list}})
  set(taken)
  foreach(name ${ARGN})
    set(optional FALSE)
    if(name MATCHES "^OPTIONAL:(.+)$")
      set(name ${CMAKE_MATCH_1})
      set(optional TRUE)
    endif()
    set(path ${dir}/${name})
    if(NOT EXISTS ${path})
      if(optional)
        continue()
      endif()
      message(FATAL_ERROR "take_sources: ${path} is listed but missing")
    endif()
    list(APPEND taken ${path})
    list(REMOVE_ITEM rest ${path})
  endforeach()
  set(${list} ${rest} PARENT_SCOPE)
  set(${out} ${taken} PARENT_SCOPE)
endfunction()
