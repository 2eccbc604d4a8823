# Port discovery and run-time access to the USB library (included by ports/CMakeLists.txt).
# The Linux files are listed here; another platform lists its discovery_<os>.cpp and usb_loader_<os>.cpp.
add_library(dspcal_discovery STATIC
  ${CMAKE_CURRENT_LIST_DIR}/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discovery_linux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb.cpp
  ${CMAKE_CURRENT_LIST_DIR}/usb_loader_posix.cpp)
target_link_libraries(dspcal_discovery PUBLIC dspcal_ports ${CMAKE_DL_LIBS})
