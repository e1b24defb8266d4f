# Precompiled headers: Qt's, the standard library's and GoogleTest's headers are most of a
# file's compile time, so every target that uses Qt parses them once (a cold build of all
# variants on two cores must stay well inside CI's time). KLV05_PCH=OFF turns them off.
option(KLV05_PCH "Precompile the common headers of each target" ON)

# Gives each Qt-using target under DIR (recursively) the core header set, unless it has a
# set of its own already (test executables get the test set from klv05_add_test).
function(klv05_precompile_headers dir)
  if(NOT KLV05_PCH)
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(own ${t} PRECOMPILE_HEADERS)
    get_target_property(libs ${t} LINK_LIBRARIES)
    if(own OR NOT libs MATCHES "(Qt6::|klv05_)")
      continue()
    endif()
    target_precompile_headers(${t} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch_core.h)
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    klv05_precompile_headers(${sub})
  endforeach()
endfunction()
