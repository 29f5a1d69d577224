# Copies the static resources of tarnwick_mcp/resources into the bundle beside the executable.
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
add_custom_target(tarnwick_resources ALL DEPENDS ${TARNWICK_RESOURCE_OUTPUTS})
add_dependencies(tarnwick-mcp tarnwick_resources)
