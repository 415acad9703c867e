# The sources that unity batches (cmake/build_cost.cmake) leave on their own:
# each defines a file-local name that another file of its target defines too
# (or overloads), which one batch cannot hold. A new clash shows as a
# redefinition or an ambiguous call in a Unity/unity_N_cxx.cxx file: add the
# file here, or give the helper a name of its own.
set(_apart
    src/manifest/table_test.cpp
    src/platform/local_socket_test.cpp
    src/platform/stdio_capture_posix.cpp
    src/platform/stdio_capture_test.cpp
    src/store/atomic_test.cpp)
foreach(_file ${_apart})
  get_filename_component(_dir ${PROJECT_SOURCE_DIR}/${_file} DIRECTORY)
  set_source_files_properties(${PROJECT_SOURCE_DIR}/${_file} DIRECTORY ${_dir}
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endforeach()
