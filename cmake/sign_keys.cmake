# update_add_tool(TARGET KEYS): the update executable TARGET. With KEYS (a
# list of public-key files of `update-pack keygen`) it requires a valid
# signature of one of them on every package: the keyed form of the package
# check and a table of the keys are linked in as objects, ahead of the
# library, so that their definitions take the place of the library's
# keyless form, and with them libsodium. Without keys the tool links the
# library alone and carries no libsodium.
function(update_add_tool target keys)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/src/entry/main.cpp)
  if(keys)
    set(files "")
    foreach(key ${keys})
      get_filename_component(path "${key}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
      list(APPEND files "${path}")
    endforeach()
    set(table ${CMAKE_CURRENT_BINARY_DIR}/${target}_sign_keys.cpp)
    string(REPLACE ";" "|" joined "${files}")
    add_custom_command(OUTPUT ${table}
        COMMAND ${CMAKE_COMMAND} -DKEYS=${joined} -DOUT=${table}
                -P ${CMAKE_SOURCE_DIR}/cmake/sign_keys_table.cmake
        DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/sign_keys_table.cmake
        COMMENT "Public signing keys of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${UPDATE_KEYED_SOURCE} ${table})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${target} PRIVATE updatesign)
  endif()
  target_link_libraries(${target} PRIVATE updatecore)
endfunction()
