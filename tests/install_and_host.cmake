# Installs the built library into a scratch prefix, builds examples/ against
# it with find_package(velk2), and runs the example host.
set(prefix ${BUILD_DIR}/install-test/prefix)
set(host ${BUILD_DIR}/install-test/host)
file(REMOVE_RECURSE ${BUILD_DIR}/install-test)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/include/velk2.h)
  message(FATAL_ERROR "velk2.h was not installed")
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${host} -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${host})
run(${host}/dumbbell)
string(FIND "${last_output}" "time" header)
if(header EQUAL -1)
  message(FATAL_ERROR "the example printed no table:\n${last_output}")
endif()
message(STATUS "example host built against the installed library and ran")
