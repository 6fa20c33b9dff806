# The programs in examples/ run on their data and checked against the
# expected outputs, the GNU parallel recipe of the README (skipped where
# parallel is not installed) and the README's short tour.
if(MBAWK_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(run_examples ${PROJECT_SOURCE_DIR}/examples/run_examples.py)
  add_test(NAME examples COMMAND ${Python3_EXECUTABLE} ${run_examples} --mbawk $<TARGET_FILE:mbawk>)
  add_test(NAME examples_parallel
           COMMAND ${Python3_EXECUTABLE} ${run_examples} --mbawk $<TARGET_FILE:mbawk> --parallel)
  set_tests_properties(examples_parallel PROPERTIES SKIP_RETURN_CODE 77)
  add_test(NAME readme_tour
           COMMAND ${Python3_EXECUTABLE} ${run_examples} --mbawk $<TARGET_FILE:mbawk> --tour)
endif()
