# Turns files into a C++ source holding their bytes, so a program carries its
# web assets and text tables and works from any directory.
#
# Build-time use (from a CMakeLists.txt):
#   pell_embed_files(<out.cpp> BASE <dir> FILES <file>...)
# produces <out.cpp> defining
#   const EmbeddedFile* FindEmbeddedFile(std::string_view relativePath)
# (see the header named by EMBED_HEADER). Relative paths are taken from BASE.
# With NAMESPACE <ns> the definitions go into that namespace, so two libraries
# linked into one program can each carry files.

function(pell_embed_files out)
  cmake_parse_arguments(A "" "BASE;HEADER;NAMESPACE" "FILES" ${ARGN})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DEMBED_OUT=${out} -DEMBED_BASE=${A_BASE}
            -DEMBED_HEADER=${A_HEADER} "-DEMBED_NAMESPACE=${A_NAMESPACE}" "-DEMBED_FILES=${A_FILES}"
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    DEPENDS ${A_FILES} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding ${A_BASE}"
    VERBATIM)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED EMBED_OUT)
  set(body "// Generated from ${EMBED_BASE}; do not edit.\n#include \"${EMBED_HEADER}\"\n\n#include <array>\n\n")
  if(EMBED_NAMESPACE)
    string(APPEND body "namespace ${EMBED_NAMESPACE} {\n")
  endif()
  string(APPEND body "namespace {\n")
  set(table "")
  set(index 0)
  foreach(file IN LISTS EMBED_FILES)
    file(RELATIVE_PATH rel ${EMBED_BASE} ${file})
    file(READ ${file} hex HEX)
    file(SIZE ${file} size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND body "const char kData${index}[] = {${bytes} 0};\n")
    string(APPEND table "    EmbeddedFile{\"${rel}\", std::string_view(kData${index}, ${size})},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND body "\nconst std::array<EmbeddedFile, ${index}> kFiles{{\n${table}}};\n\n}  // namespace\n\n")
  string(APPEND body "const EmbeddedFile* FindEmbeddedFile(std::string_view relativePath) {\n")
  string(APPEND body "  for (const EmbeddedFile& f : kFiles) {\n    if (f.path == relativePath) return &f;\n  }\n  return nullptr;\n}\n")
  if(EMBED_NAMESPACE)
    string(APPEND body "}  // namespace ${EMBED_NAMESPACE}\n")
  endif()
  file(WRITE ${EMBED_OUT}.tmp "${body}")
  file(RENAME ${EMBED_OUT}.tmp ${EMBED_OUT})
endif()
