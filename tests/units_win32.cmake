# The units that behave alike on every platform, built for Windows and run under wine: frames and their checksum, a
# filling's end rules, the number helpers (BCD), the clock (clock_win32.cpp), the tick and timers, the settings
# reader, writer and collection, and the message catalogue with its test catalogues (compiled on this machine by
# catalogue.cmake).
dspcal_test(frames_test dspcal_protocol)
dspcal_test(filling_session_test dspcal_protocol)
dspcal_test(numbers_test dspcal_support)
dspcal_test(clock_test dspcal_support)
dspcal_test(tick_test dspcal_support)
dspcal_test(collection_test dspcal_settings)
dspcal_test(ini_reader_test dspcal_settings)
dspcal_test(ini_writer_test dspcal_settings)
include(${CMAKE_CURRENT_LIST_DIR}/catalogue.cmake)
