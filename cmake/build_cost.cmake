# What the test builds spend on debug information and linking, which on a
# small machine is most of a CI run.
#
# Debug builds carry line tables only (-g1): enough for the sanitizers'
# stack traces and a debugger's backtrace, at a fraction of full debug
# information's size, which every link reads. QOR_FULL_DEBUG_INFO=ON gives
# full debug information for stepping through by hand.
option(QOR_FULL_DEBUG_INFO "Full debug information (-g) in Debug builds" OFF)
if(NOT QOR_FULL_DEBUG_INFO)
  string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
endif()

# Paths in objects are relative to the checkout (__FILE__ in the tests'
# assertions, the line tables), so that two clones of the tree compile the
# same objects and ccache, whose base folder ./dev sets to the checkout, can
# give one clone's objects to the other. (Sanitizer reports on a global may
# still name the clone that compiled it first.)
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)

# The sanitizer builds link with mold, or lld, when there: GNU ld spends
# seconds on each test binary. Other builds keep the default linker, whose
# output the release settings (cmake/deps.cmake) were measured with.
if((QOR_SANITIZE OR QOR_TSAN OR QOR_FUZZ) AND NOT WIN32)
  include(CheckLinkerFlag)
  foreach(_ld mold lld)
    check_linker_flag(CXX -fuse-ld=${_ld} QOR_HAS_LD_${_ld})
    if(QOR_HAS_LD_${_ld})
      add_link_options(-fuse-ld=${_ld})
      break()
    endif()
  endforeach()
endif()

# The ASan build's programs are not position-independent: ASan describes
# every global in a table of pointers, which in a PIE is a million or so
# relocations that the loader applies, page by page, at each start (about
# two thirds of a short run of qor). Linked at a fixed address they need
# none, and the tests start thousands of these processes.
if(QOR_SANITIZE AND NOT WIN32)
  add_link_options(-no-pie)
endif()

# Unity batches: the sources of a library or a test binary share the heavy
# headers (nlohmann-json, toml++, GoogleTest) and the templates instantiated
# from them, which a batch compiles once. A file whose file-local names clash
# with another's of the same target is compiled on its own
# (SKIP_UNITY_BUILD_INCLUSION, set beside the target). clang-tidy (./dev
# check) checks the same batches, and reports a finding in its member file.
option(QOR_UNITY "Compile each target's sources in unity batches" ON)
set(QOR_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity batch")
set(CMAKE_UNITY_BUILD ${QOR_UNITY})
set(CMAKE_UNITY_BUILD_BATCH_SIZE ${QOR_UNITY_BATCH_SIZE})
# A unity batch can hold more sections than a COFF object's 32,767 (one per
# inline function and template instance): mingw-w64's assembler writes the
# big-object form instead.
if(MINGW)
  add_compile_options(-Wa,-mbig-obj)
endif()
