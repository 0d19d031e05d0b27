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

# The UI images: 72 icon files drawn by draw_ui_images.py, packed by the icon dump into the
# records of the bundle's image item (and the compressed C text beside it, for reference).
add_library(vb_icon_dump_lib STATIC ${VB_RESOURCES_DIR}/res_icon_dump.cpp)
target_include_directories(vb_icon_dump_lib PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(vb_icon_dump ${VB_RESOURCES_DIR}/icon_dump_main.cpp
                            ${VB_RESOURCES_DIR}/packer_memory.cpp ${VB_DEFLATE_SOURCES})
target_include_directories(vb_icon_dump PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(vb_icon_dump PRIVATE vb_icon_dump_lib Threads::Threads)

set(VB_BUNDLE_PICTURE_DIR ${CMAKE_CURRENT_BINARY_DIR}/startup_pictures)
set(VB_UI_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/res)
set(VB_UI_ICON_STAMP ${VB_UI_ICON_DIR}/drawn.stamp)
add_custom_command(
  OUTPUT ${VB_UI_ICON_STAMP}
  COMMAND ${VB_PYTHON3} ${VB_RESOURCES_DIR}/draw_ui_images.py ${VB_UI_ICON_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VB_UI_ICON_STAMP}
  DEPENDS ${VB_RESOURCES_DIR}/draw_ui_images.py
  COMMENT "Drawing the UI images")
add_custom_command(
  OUTPUT ${VB_BUNDLE_PICTURE_DIR}/item2.bin ${CMAKE_CURRENT_BINARY_DIR}/VelmorabinderIconRes.txt
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VB_BUNDLE_PICTURE_DIR}
  COMMAND vb_icon_dump ${VB_UI_ICON_DIR} ${VB_BUNDLE_PICTURE_DIR}/item2.bin ${CMAKE_CURRENT_BINARY_DIR}/VelmorabinderIconRes.txt
  DEPENDS vb_icon_dump ${VB_UI_ICON_STAMP}
  COMMENT "Packing the UI images")

set(VB_BUNDLE_PICTURES)
set(VB_DRAWN_PICTURES)
foreach(name item0.bmp item1.ico item2.bin item3.bmp item4.bmp item5.bmp item6.bmp item7.bmp item8.bmp)
  list(APPEND VB_BUNDLE_PICTURES ${VB_BUNDLE_PICTURE_DIR}/${name})
  if(NOT name STREQUAL "item2.bin")
    list(APPEND VB_DRAWN_PICTURES ${VB_BUNDLE_PICTURE_DIR}/${name})
  endif()
endforeach()

add_custom_command(
  OUTPUT ${VB_DRAWN_PICTURES}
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
