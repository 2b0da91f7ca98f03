# pip install . into a fresh virtual environment that sees Debian's packages,
# with no index (offline), then imports velk2 there from outside the source tree.
# (Python code is written with \n: a semicolon would split CMake's argument.)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${PYTHON} -m venv --system-site-packages ${WORK}/venv)
run(${CMAKE_COMMAND} -E env PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
    ${WORK}/venv/bin/python -m pip install --no-build-isolation --no-index ${SOURCE_DIR})
run(${WORK}/venv/bin/python -c "import velk2, os\nprint(velk2.__version__, os.path.dirname(velk2.__file__))")
if(NOT last_output MATCHES "^0\\.1\\.0 ${WORK}/venv/")
  message(FATAL_ERROR "velk2 did not import from the environment: ${last_output}")
endif()
# The installed package runs a network (the library found beside the module).
run(${WORK}/venv/bin/python -c
    "import velk2\nn = velk2.Network()\nn.add_node(1)\nn.add_node(2)\nn.add_link(1, 2, 1e6, 1.0, 100000, 0.03, 1)\nprint(n.update())")
message(STATUS "pip install . worked offline: ${last_output}")
