# Builds every board description in scenarios/boards/ into an option ROM
# (<build>/scenarios/<board>.rom) with romtool, signed with the development
# key that the default containers (major 20, build 1053) are checked against.
set(GOP_SCENARIO_ROM_KEY "${CMAKE_SOURCE_DIR}/keys/dev/dev_key3.pem"
    CACHE FILEPATH "Private key that signs the scenario ROMs (development key by default)")
set(GOP_SCENARIO_ROM_DIR "${CMAKE_BINARY_DIR}/scenarios")

if(TARGET romtool)
  file(GLOB GOP_BOARD_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/scenarios/boards/*.json)
  set(_roms)
  foreach(board ${GOP_BOARD_FILES})
    get_filename_component(name ${board} NAME_WE)
    set(rom ${GOP_SCENARIO_ROM_DIR}/${name}.rom)
    add_custom_command(
      OUTPUT ${rom}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${GOP_SCENARIO_ROM_DIR}
      COMMAND romtool build ${board} -o ${rom} --key ${GOP_SCENARIO_ROM_KEY}
      DEPENDS romtool ${board} ${GOP_SCENARIO_ROM_KEY}
      COMMENT "Building option ROM ${name}.rom"
      VERBATIM)
    list(APPEND _roms ${rom})
  endforeach()
  add_custom_target(scenario_roms ALL DEPENDS ${_roms})
endif()
