# The resource bundle beside the executable: the static files of tarnwick_mcp/resources, and the artwork that our
# generator (tools/generate_artwork.cpp) draws into its "Assets" folder. Both are build products; nothing binary
# is kept in the source tree.
file(GLOB_RECURSE TARNWICK_RESOURCE_FILES CONFIGURE_DEPENDS
  RELATIVE ${CMAKE_SOURCE_DIR}/tarnwick_mcp/resources
  ${CMAKE_SOURCE_DIR}/tarnwick_mcp/resources/*)
set(TARNWICK_RESOURCE_OUTPUTS)
foreach(rel ${TARNWICK_RESOURCE_FILES})
  set(out ${TARNWICK_BUNDLE_DIR}/${rel})
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/tarnwick_mcp/resources/${rel} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tarnwick_mcp/resources/${rel})
  list(APPEND TARNWICK_RESOURCE_OUTPUTS ${out})
endforeach()

# The artwork is drawn again only when the generator's sources or the tables it draws from (device catalogue,
# wallpaper table) change: naming the generator target in COMMAND (through $<TARGET_FILE>, after the build's tool
# environment, which carries sanitizer settings if any) builds it first without making every library change redraw
# the art. A few outputs are listed so a deleted Assets folder is noticed.
file(GLOB TARNWICK_ARTWORK_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/tools/generate_artwork.cpp ${CMAKE_SOURCE_DIR}/tools/artwork/*.h
  ${CMAKE_SOURCE_DIR}/TarnwickCore/model/device_mockup.* ${CMAKE_SOURCE_DIR}/TarnwickCore/model/background.*)
set(TARNWICK_ASSETS_DIR ${TARNWICK_BUNDLE_DIR}/Assets)
add_custom_command(
  OUTPUT ${TARNWICK_ASSETS_DIR}/iphone_17_pro_silver.png ${TARNWICK_ASSETS_DIR}/dynamic_island.png
         ${TARNWICK_ASSETS_DIR}/g5.jpg
  COMMAND ${CMAKE_COMMAND} -E env ${TARNWICK_BUILD_TOOL_ENVIRONMENT}
          $<TARGET_FILE:generate_artwork> ${TARNWICK_ASSETS_DIR}
  DEPENDS ${TARNWICK_ARTWORK_SOURCES}
  COMMENT "Drawing device frames, sensor overlays and wallpapers"
  VERBATIM)
list(APPEND TARNWICK_RESOURCE_OUTPUTS ${TARNWICK_ASSETS_DIR}/iphone_17_pro_silver.png)

add_custom_target(tarnwick_resources ALL DEPENDS ${TARNWICK_RESOURCE_OUTPUTS})
add_dependencies(tarnwick-mcp tarnwick_resources)

# Once installed, the bundle lies in <prefix>/<datadir>/tarnwick-mcp and the executable in <prefix>/<bindir>; the
# lookup goes from one to the other.
include(GNUInstallDirs)
file(RELATIVE_PATH TARNWICK_INSTALLED_RESOURCE_FOLDER
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/tarnwick-mcp)
set_source_files_properties(${CMAKE_SOURCE_DIR}/tarnwick_mcp/server/resource_bundle.cpp PROPERTIES
  COMPILE_DEFINITIONS "TARNWICK_INSTALLED_RESOURCE_FOLDER=\"${TARNWICK_INSTALLED_RESOURCE_FOLDER}\"")

# Test and developer programs live in folders of their own in the build tree; each finds the bundle beside it, as
# the server does.
foreach(dir ${CMAKE_BINARY_DIR}/tests ${CMAKE_BINARY_DIR}/tools)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${TARNWICK_BUNDLE_DIR} ${dir}/TarnwickKit_tarnwick-mcp.bundle SYMBOLIC)
endforeach()
