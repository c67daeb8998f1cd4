# Run at every build (cmake -P): writes build_info.cpp from its template,
# touching it only when the version or the checkout's state changed, so that
# an unchanged tree rebuilds nothing.
#   -DSOURCE_DIR= -DTEMPLATE= -DOUTPUT= -DPROJECT_VERSION=
set(GIT_DESCRIBE "")
find_program(GIT git)
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                  OUTPUT_VARIABLE GIT_DESCRIBE OUTPUT_STRIP_TRAILING_WHITESPACE
                  ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(GIT_DESCRIBE "")
  endif()
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
