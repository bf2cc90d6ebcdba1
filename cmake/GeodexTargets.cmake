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

# geodex_public_headers(FOLDER HEADER...): the headers of FOLDER that make the library's API,
# and every header they include in turn, installed as include/geodex/<folder>/<name> so that
# "folder/Name.h" works there as in the source tree. The includes are followed when CMake
# runs, and again whenever one of these headers changes; the rest stays private to the build.
function(geodex_public_headers folder)
  if(NOT GEODEX_INSTALL)
    return()
  endif()
  list(TRANSFORM ARGN PREPEND ${folder}/ OUTPUT_VARIABLE pending)
  set(headers)
  while(pending)
    list(POP_FRONT pending header)
    if(header IN_LIST headers)
      continue()
    endif()
    list(APPEND headers ${header})
    set(source ${PROJECT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})  # "geodex/Name.h" of a lower layer's geodex/ subfolder
      set(source ${PROJECT_SOURCE_DIR}/platform/${header})
    endif()
    file(STRINGS ${source} includes REGEX "^#include \"[a-z0-9]+/[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      list(APPEND pending ${included})
    endforeach()
  endwhile()
  foreach(header IN LISTS headers)
    set(source ${PROJECT_SOURCE_DIR}/${header})
    if(NOT EXISTS ${source})
      set(source ${PROJECT_SOURCE_DIR}/platform/${header})
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    get_filename_component(subfolder ${header} DIRECTORY)
    install(FILES ${source}
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/geodex/${subfolder}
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
