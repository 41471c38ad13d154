# tarnwick_check_sources(DIRECTORY LISTED...): every C++ source file under
# DIRECTORY must be one of LISTED (absolute, or relative to the calling
# CMakeLists.txt's folder), so that a file added to
# the tree without a place in a source list fails the configuration instead
# of silently not being built.
function(tarnwick_check_sources directory)
  file(GLOB_RECURSE present RELATIVE ${directory} ${directory}/*.cc)
  set(listed)
  foreach(source ${ARGN})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    file(RELATIVE_PATH relative ${directory} ${source})
    list(APPEND listed ${relative})
  endforeach()
  foreach(source ${present})
    list(FIND listed ${source} index)
    if(index EQUAL -1)
      message(FATAL_ERROR "${directory}/${source} is in no source list of the build")
    endif()
  endforeach()
endfunction()
