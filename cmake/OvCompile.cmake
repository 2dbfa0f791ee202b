# Compiler flags shared by every target of the project.
add_library(ov_flags INTERFACE)
target_compile_options(ov_flags INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-copy>)
if(OV_WERROR)
  target_compile_options(ov_flags INTERFACE -Werror)
endif()
# clang checks what each lock guards (OV_GUARDED_BY, OV_REQUIRES in
# core/src/ovLocks.h). Reported, not yet fatal: not every folder is
# annotated.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_options(ov_flags INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wthread-safety -Wno-error=thread-safety>)
endif()

if(OV_SANITIZE)
  list(JOIN OV_SANITIZE "," _ov_san)
  add_compile_options(-fsanitize=${_ov_san} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_ov_san})
  if("undefined" IN_LIST OV_SANITIZE)
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()
if(OV_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Collects the source folders of one library: each folder has its own
# CMakeLists.txt that adds its sources with target_sources(), so that work
# on one component touches only its own folder.
function(ov_add_source_folders target base)
  file(GLOB _lists CONFIGURE_DEPENDS ${base}/*/CMakeLists.txt ${base}/*/*/CMakeLists.txt ${base}/*/*/*/CMakeLists.txt)
  list(SORT _lists)
  foreach(_l IN LISTS _lists)
    get_filename_component(_d ${_l} DIRECTORY)
    file(RELATIVE_PATH _rel ${CMAKE_SOURCE_DIR} ${_d})
    add_subdirectory(${_d} ${CMAKE_BINARY_DIR}/${_rel})
  endforeach()
endfunction()

# Rebuilds of the same sources (other presets, other checkouts) come from
# the compiler cache when there is one.
find_program(OV_CCACHE ccache)
if(OV_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${OV_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${OV_CCACHE})
endif()
