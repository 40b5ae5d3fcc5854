# One precompiled header of the outside headers nearly every source of ours reads, made once and
# reused by every target of a tree instead of parsed again for each file (about 3.5 s of every
# compile) or precompiled again for each target. Only outside headers, so editing our own never
# rebuilds it.
#
# GCC takes a precompiled header only where the compile's flags and the macros its headers mention
# match the ones it was made with, and CMake adds -Winvalid-pch, so with -Werror a mismatch fails
# the build rather than silently costing the time again. Clang (the fuzz build) refuses some
# differences outright, so there every file keeps its plain compile.

# quor_shared_pch(NAME LIBS <targets...> HEADERS <headers...>): the target that holds the header.
function(quor_shared_pch name)
  cmake_parse_arguments(P "" "" "LIBS;HEADERS" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/shared_pch.cpp)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

# quor_reuse_pch(PCH DIRECTORY): every C++ target defined in DIRECTORY and its subdirectories
# reuses PCH's header (none when the compiler is not GCC).
function(quor_reuse_pch pch dir)
  if(NOT TARGET ${pch})
    return()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT target STREQUAL pch AND type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      get_target_property(sources ${target} SOURCES)
      get_target_property(own ${target} PRECOMPILE_HEADERS)
      # Position-independent code (a module's) cannot take a header made for the programs' code.
      get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
      if(sources MATCHES "\\.cpp" AND NOT own AND NOT pic)
        target_precompile_headers(${target} REUSE_FROM ${pch})
      endif()
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    quor_reuse_pch(${pch} ${sub})
  endforeach()
endfunction()
