# vorn_depend_later(<target> <dependency>): <target> depends on <dependency> once the whole tree is
# read, for a dependency that a folder read later makes, or does not make when its packages are absent.
function(vorn_depend_later target dependency)
  # A deferred call reads its variables when it runs: the names are written into it now.
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]] CALL vorn_depend_if_made [[${target}]] [[${dependency}]])")
endfunction()
function(vorn_depend_if_made target dependency)
  if(TARGET ${dependency})
    add_dependencies(${target} ${dependency})
  endif()
endfunction()
