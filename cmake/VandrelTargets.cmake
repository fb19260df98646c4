# vandrel_folder_library(<name> [DEPS ...]): a static library of the folder's sources.
function(vandrel_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/internal/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# vandrel_core_library(<target> <output dir>): a build of the tunnel core library
# named exactly "core.dylib" (its SONAME too), as the host expects to find it.
function(vandrel_core_library target outdir)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME "core" SUFFIX ".dylib"
    LIBRARY_OUTPUT_DIRECTORY ${outdir}
    NO_SONAME OFF)
  target_link_options(${target} PRIVATE "LINKER:-soname,core.dylib")
endfunction()
