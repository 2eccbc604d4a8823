# Message catalogue: its test catalogues are compiled from tests/data with msgfmt at build time.
find_program(DSPCAL_MSGFMT msgfmt)
if(NOT DSPCAL_MSGFMT)
  message(FATAL_ERROR "msgfmt not found: install the gettext package")
endif()

set(catalogue_data ${CMAKE_CURRENT_BINARY_DIR}/catalogue_data)
file(MAKE_DIRECTORY ${catalogue_data})
# name, then msgfmt options: the Russian catalogue once in each byte order.
set(catalogue_builds "catalogue_ru|catalogue_ru|--endianness=little"
                     "catalogue_ru_big|catalogue_ru|--endianness=big"
                     "catalogue_second|catalogue_second|--endianness=little")
set(catalogue_outputs)
foreach(build ${catalogue_builds})
  string(REPLACE "|" ";" parts ${build})
  list(GET parts 0 output)
  list(GET parts 1 source)
  list(GET parts 2 option)
  add_custom_command(OUTPUT ${catalogue_data}/${output}.mo
    COMMAND ${DSPCAL_MSGFMT} ${option} -o ${catalogue_data}/${output}.mo ${CMAKE_CURRENT_SOURCE_DIR}/data/${source}.po
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/${source}.po
    VERBATIM)
  list(APPEND catalogue_outputs ${catalogue_data}/${output}.mo)
endforeach()
add_custom_target(catalogue_test_data DEPENDS ${catalogue_outputs})

dspcal_test(catalogue_test dspcal_support)
add_dependencies(catalogue_test catalogue_test_data)
target_compile_definitions(catalogue_test PRIVATE DSPCAL_CATALOGUE_DATA="${catalogue_data}")
