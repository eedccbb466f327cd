# The application icon has one source, packaging/linkprobe.svg. Every picture of it is rendered
# from that file at build time with rsvg-convert: the Qt dialog's window icon (a resource), the
# Windows .ico (win32/tools/make_app_icon packs the PNGs) and the package's hicolor PNGs.
#
# Included from the top directory, so that the rules live in one place. Every size is rendered
# once to ${LINKPROBE_ICON_DIR}/linkprobe-<size>.png; the target linkprobe_app_icon_pngs builds
# them all. Consumers call linkprobe_require_app_icon(), which stops the configuration with a
# hint when rsvg-convert is missing.
set(LINKPROBE_ICON_SVG ${PROJECT_SOURCE_DIR}/packaging/linkprobe.svg)
set(LINKPROBE_ICON_DIR ${PROJECT_BINARY_DIR}/icons)
set(LINKPROBE_ICON_SIZES 16 22 24 32 48 64 128 256)

find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(pngs)
  foreach(size ${LINKPROBE_ICON_SIZES})
    set(png ${LINKPROBE_ICON_DIR}/linkprobe-${size}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${LINKPROBE_ICON_DIR}
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${LINKPROBE_ICON_SVG}
      DEPENDS ${LINKPROBE_ICON_SVG}
      VERBATIM)
    list(APPEND pngs ${png})
  endforeach()
  add_custom_target(linkprobe_app_icon_pngs DEPENDS ${pngs})
endif()

function(linkprobe_require_app_icon)
  if(NOT TARGET linkprobe_app_icon_pngs)
    message(FATAL_ERROR "rsvg-convert (librsvg2-bin) renders the icon from "
                        "packaging/linkprobe.svg: run scripts/setup.sh")
  endif()
endfunction()

# linkprobe_app_icon_png(<out_var> <size>): the rendered PNG of one size.
function(linkprobe_app_icon_png out_var size)
  set(${out_var} ${LINKPROBE_ICON_DIR}/linkprobe-${size}.png PARENT_SCOPE)
endfunction()
