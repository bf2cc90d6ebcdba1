# Include directories per layer, the installed headers, and the programs.
#
# Every folder's headers are included as "folder/Name.h". Were the source root the include
# directory, any target could include any folder; instead each layer gets a directory in the
# build tree holding one link, folder -> the source folder, and only what links the layer
# sees it. A layer that includes a folder it does not link fails to compile.

include(GNUInstallDirs)

# geodex_layer_include(TARGET FOLDER): FOLDER's headers for TARGET and for what links it.
# A layer below geodex keeps the headers of its own that the library's API names in a
# subfolder geodex/ (platform/geodex/ByteString.h): they are included as "geodex/Name.h",
# under the library's prefix, as they are installed.
function(geodex_layer_include target folder)
  set(root ${PROJECT_BINARY_DIR}/layers/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${folder}/geodex)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/geodex ${root}/geodex SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# geodex_public_headers(HEADER...): the library's API, each header named as users include it
# ("geodex/Database.h") and installed there under include/, from the folder that holds it:
# geodex/, or the geodex/ subfolder of a layer below. These are all the headers installed, so
# each may include only the others: one that includes any other of the project's headers
# stops the configure, naming both, since the installed tree would not compile. The rest stays
# private to the build.
function(geodex_public_headers)
  if(NOT GEODEX_INSTALL)
    return()
  endif()
  foreach(header IN LISTS ARGN)
    set(source)
    foreach(candidate ${header} platform/${header} lookups/${header})
      if(EXISTS ${PROJECT_SOURCE_DIR}/${candidate} AND NOT source)
        set(source ${PROJECT_SOURCE_DIR}/${candidate})
      endif()
    endforeach()
    if(NOT source)
      message(FATAL_ERROR "geodex_public_headers: no source for ${header}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(STRINGS ${source} includes REGEX "^#include \"[a-z0-9]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(NOT included IN_LIST ARGN)
        message(FATAL_ERROR "${header}, an installed header, includes ${included}, which is not "
                            "installed: hide it in the sources, or add it to the API")
      endif()
    endforeach()
    get_filename_component(subfolder ${header} DIRECTORY)
    install(FILES ${source} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${subfolder}
            COMPONENT Development)
  endforeach()
endfunction()

# geodex_program(TARGET): installs the program TARGET to bin/, finding a shared libgeodex in
# the prefix's library folder wherever the prefix is moved.
function(geodex_program target)
  if(NOT (GEODEX_INSTALL AND GEODEX_BUILD_PROGRAMS))
    return()
  endif()
  if(BUILD_SHARED_LIBS)
    file(RELATIVE_PATH libdir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${libdir}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)
endfunction()
