# tarvex_embed(TARGET NAME FILE) compiles FILE into TARGET as
#   std::string_view tarvex::embedded::NAME()
# so shipped texts and binaries have exactly one source of truth.
function(tarvex_embed target name file)
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND "${CMAKE_COMMAND}" -DIN=${file} -DOUT=${out_cpp} -DNAME=${name}
            -P "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake"
    COMMENT "Embedding ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out_cpp}")
endfunction()
