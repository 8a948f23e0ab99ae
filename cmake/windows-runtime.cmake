# Windows: what corvalis.exe and the pages' tests load, put beside them in the
# build's bin folder, so they run from there (under wine too) and
# scripts/package-windows takes the same set: Qt's DLLs, its platform and
# style plugins, and the compiler's runtime DLLs Qt itself is linked with.
set(runtime_files)
foreach(lib Core Gui Widgets Test)
  list(APPEND runtime_files $<TARGET_FILE:Qt6::${lib}>)
endforeach()
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler's ${dll} was not found")
  endif()
  get_filename_component(path "${path}" REALPATH)
  list(APPEND runtime_files ${path})
endforeach()

set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
set(copy_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${runtime_files} ${bin})
foreach(plugin platforms:QWindowsIntegrationPlugin platforms:QOffscreenIntegrationPlugin
               platforms:QMinimalIntegrationPlugin styles:QWindowsVistaStylePlugin)
  string(REPLACE ":" ";" plugin "${plugin}")
  list(GET plugin 0 folder)
  list(GET plugin 1 target)
  if(TARGET Qt6::${target})
    list(APPEND copy_commands
      COMMAND ${CMAKE_COMMAND} -E make_directory ${bin}/${folder}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::${target}> ${bin}/${folder})
  endif()
endforeach()
add_custom_target(corvalis_windows_runtime ALL ${copy_commands}
  COMMENT "Putting Qt and the C++ runtime beside the executables")
