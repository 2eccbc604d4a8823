# Operator interface: the window and its start-up work, the connection page against the simulator,
# the program itself under the display that ctest runs in, and the app's small helpers.
dspcal_test(main_form_test dspcal_app)
dspcal_test(connection_page_test dspcal_app dspcal_sim)
# The program started where a dspctl write was killed part-way settles it: the simulator, dspctl and X11.
find_package(X11 REQUIRED)
dspcal_test(main_test dspcal_app dspcal_sim X11::X11)
# The window's line worker on its own (also under ThreadSanitizer).
dspcal_test(line_worker_test dspcal_app)
dspcal_test(translated_format_test dspcal_app)
dspcal_test(bitmap_check_test dspcal_app)

# The catalogue and the logo the tests load are the ones the build places beside the program.
add_dependencies(main_form_test dspcal_files)
add_dependencies(connection_page_test dspcal_files)
add_dependencies(main_test dspcal dspctl dspcal_files)
add_dependencies(bitmap_check_test dspcal_files)

# A catalogue whose format translations do not all fit their keys.
find_program(DSPCAL_APP_MSGFMT msgfmt)
if(NOT DSPCAL_APP_MSGFMT)
  message(FATAL_ERROR "msgfmt not found: install gettext")
endif()
set(app_test_data ${CMAKE_CURRENT_BINARY_DIR}/app_data)
add_custom_command(OUTPUT ${app_test_data}/app_formats.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${app_test_data}
  COMMAND ${DSPCAL_APP_MSGFMT} -o ${app_test_data}/app_formats.mo ${CMAKE_CURRENT_SOURCE_DIR}/data/app_formats.po
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/app_formats.po
  VERBATIM)
add_custom_target(app_test_data DEPENDS ${app_test_data}/app_formats.mo)
add_dependencies(translated_format_test app_test_data)

# The calibration pages against the simulator: coefficients and "Write", test fillings, diagnostics and About.
dspcal_test(coefficients_page_test dspcal_app dspcal_sim)
dspcal_test(filling_page_test dspcal_app dspcal_sim)
# Each test filling of the window in the fillings record.
dspcal_test(filling_record_test dspcal_app dspcal_sim)
add_dependencies(filling_record_test dspcal_files)
dspcal_test(diagnostics_page_test dspcal_app dspcal_sim)
add_dependencies(coefficients_page_test dspcal_files)
add_dependencies(filling_page_test dspcal_files app_test_data)
# The About notice names the project's version; the test expects the same.
target_compile_definitions(diagnostics_page_test PRIVATE DSPCAL_VERSION="${PROJECT_VERSION}")

# A catalogue whose diagnostics and About translations do not fit their keys.
add_custom_command(OUTPUT ${app_test_data}/page_formats.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${app_test_data}
  COMMAND ${DSPCAL_APP_MSGFMT} -o ${app_test_data}/page_formats.mo ${CMAKE_CURRENT_SOURCE_DIR}/data/page_formats.po
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/data/page_formats.po
  VERBATIM)
add_custom_target(page_test_data DEPENDS ${app_test_data}/page_formats.mo)
add_dependencies(diagnostics_page_test dspcal_files page_test_data)

# Every exchange of the pages against a simulated controller that fails on purpose.
dspcal_test(fault_injection_test SERIAL dspcal_app dspcal_sim)
add_dependencies(fault_injection_test dspcal_files)

# The verification window over the simulator: readings, verdicts, the standard, "..." and the report.
dspcal_test(verification_window_test dspcal_app dspcal_sim)
add_dependencies(verification_window_test dspcal_files)
