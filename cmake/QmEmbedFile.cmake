# Data files compiled into a library, so that nothing has to be found at run time and
# the file stays an ordinary file to edit (with its own syntax highlighting and diffs).
#
# qm_embed_file(<variable> FILE <file> FUNCTION <qualified name> HEADER <header>)
#
# Adds a build step that writes <binary dir>/embedded/<file name>.cpp, which defines
#   std::string_view <qualified name>()
# returning the file's bytes unchanged (static storage, any thread). The function must be
# declared in <header>, which the generated source includes first: a declaration that
# does not match does not compile. The step runs again whenever the file changes. The
# generated source's path is stored in <variable>, for qm_add_library(... GENERATED ...).
#
# The same file is the build step itself: run with -P it writes the source.

if(CMAKE_SCRIPT_MODE_FILE)
  # Every byte as a character escape: the text needs no delimiter that it might contain,
  # and no byte is changed on the way (line ends, backslashes, non-ASCII).
  file(READ "${QM_EMBED_INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REPEAT "[0-9a-fA-F]" 32 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n" hex "${hex}")
  string(REGEX REPLACE "([0-9a-fA-F][0-9a-fA-F])" "'\\\\x\\1'," bytes "${hex}")
  get_filename_component(input_name "${QM_EMBED_INPUT}" NAME)
  file(WRITE "${QM_EMBED_OUTPUT}"
    "// Generated at build time from ${input_name} by QmEmbedFile.cmake; edit that file.\n"
    "#include \"${QM_EMBED_HEADER}\"\n"
    "\n"
    "std::string_view ${QM_EMBED_FUNCTION}() {\n"
    "  // One byte more than the file, so that an empty file still makes an array.\n"
    "  static constexpr char kBytes[] = {\n"
    "${bytes}'\\0'};\n"
    "  return std::string_view(kBytes, ${size});\n"
    "}\n")
  return()
endif()

set(QM_EMBED_FILE_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(qm_embed_file variable)
  cmake_parse_arguments(ARG "" "FILE;FUNCTION;HEADER" "" ${ARGN})
  if(NOT ARG_FILE OR NOT ARG_FUNCTION OR NOT ARG_HEADER)
    message(FATAL_ERROR "qm_embed_file needs FILE, FUNCTION and HEADER")
  endif()
  get_filename_component(input ${ARG_FILE} ABSOLUTE)
  get_filename_component(input_name ${input} NAME)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded/${input_name}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DQM_EMBED_INPUT=${input} -DQM_EMBED_OUTPUT=${output}
      -DQM_EMBED_FUNCTION=${ARG_FUNCTION} -DQM_EMBED_HEADER=${ARG_HEADER} -P ${QM_EMBED_FILE_SCRIPT}
    DEPENDS ${input} ${QM_EMBED_FILE_SCRIPT}
    COMMENT "Embedding ${input_name}"
    VERBATIM)
  set(${variable} ${output} PARENT_SCOPE)
endfunction()
