# The start-up bundle: our own pictures (drawn by draw_pictures.py) packed at build time with
# the program's own chunked deflate encoder into a source of vb_core. Included from
# core/CMakeLists.txt so that the generated source lives in the directory of the library that
# compiles it; the packer compiles the encoder itself and so does not depend on vb_core.
find_program(VB_PYTHON3 python3 REQUIRED)

set(VB_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/resources)
file(GLOB VB_DEFLATE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/core/deflate_*.cpp)
add_executable(vb_bundle_packer ${VB_RESOURCES_DIR}/bundle_packer.cpp
                                ${VB_RESOURCES_DIR}/packer_memory.cpp ${VB_DEFLATE_SOURCES})
target_include_directories(vb_bundle_packer PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vb_bundle_packer PRIVATE Threads::Threads)

set(VB_BUNDLE_PICTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/startup_pictures)
set(VB_BUNDLE_PICTURES)
foreach(name item0.bmp item1.ico item2.bin item3.bmp item4.bmp item5.bmp item6.bmp item7.bmp item8.bmp)
  list(APPEND VB_BUNDLE_PICTURES ${VB_BUNDLE_PICTURE_DIR}/${name})
endforeach()

add_custom_command(
  OUTPUT ${VB_BUNDLE_PICTURES}
  COMMAND ${VB_PYTHON3} ${VB_RESOURCES_DIR}/draw_pictures.py ${VB_BUNDLE_PICTURE_DIR}
  DEPENDS ${VB_RESOURCES_DIR}/draw_pictures.py
  COMMENT "Drawing the start-up pictures")

set(VB_BUNDLE_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/startup_bundle_data.cpp)
add_custom_command(
  OUTPUT ${VB_BUNDLE_SOURCE}
  COMMAND vb_bundle_packer ${VB_BUNDLE_SOURCE} ${VB_BUNDLE_PICTURES}
  DEPENDS vb_bundle_packer ${VB_BUNDLE_PICTURES}
  COMMENT "Packing the start-up bundle")

target_sources(vb_core PRIVATE ${VB_BUNDLE_SOURCE})
