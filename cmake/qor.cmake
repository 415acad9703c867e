# qor_library(NAME DEPS... [SLOW_TESTS Suite.Name...]): a static library of
# every *.cpp in the current folder, and, when *_test.cpp files sit beside
# it, one GoogleTest binary NAME-tests registered with CTest. Every test binary links qor-testutil, the
# support its tests share (src/testutil). The folder's own test helpers
# (*_testutil.cpp) become NAME-testutil, which NAME-tests links and the tests
# of the folders above may link too. The tests named after SLOW_TESTS, those
# that take seconds, carry the CTest label "slow": `ctest -LE slow` leaves
# them out for a quick loop; CI runs them all.
#
# Files of one operating system carry its name: foo_win.cpp,
# foo_win_test.cpp and foo_win_testutil.cpp are built for Windows only, their
# _posix counterparts everywhere else.
if(WIN32)
  set(QOR_OTHER_PLATFORM posix)
else()
  set(QOR_OTHER_PLATFORM win)
endif()

# Under an emulator (Wine) the test binaries are listed when CTest runs, not
# while building, so that the build never starts the emulator.
if(CMAKE_CROSSCOMPILING)
  set(QOR_DISCOVERY_MODE PRE_TEST)
else()
  set(QOR_DISCOVERY_MODE POST_BUILD)
endif()

function(qor_library name)
  cmake_parse_arguments(PARSE_ARGV 1 _arg "" "" "SLOW_TESTS")
  set(_deps ${_arg_UNPARSED_ARGUMENTS})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER _all EXCLUDE REGEX "_${QOR_OTHER_PLATFORM}(_test|_testutil)?\\.cpp$")
  set(_tests ${_all})
  list(FILTER _tests INCLUDE REGEX "_test\\.cpp$")
  set(_support ${_all})
  list(FILTER _support INCLUDE REGEX "_testutil\\.cpp$")
  set(_sources ${_all})
  if(_tests)
    list(REMOVE_ITEM _sources ${_tests})
  endif()
  if(_support)
    list(REMOVE_ITEM _sources ${_support})
  endif()
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${_deps})
  else()
    # Nothing built here yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${_deps})
  endif()
  if(_support)
    add_library(${name}-testutil STATIC ${_support})
    target_link_libraries(${name}-testutil PUBLIC ${name} qor-testutil GTest::gtest)
  endif()
  if(_tests)
    add_executable(${name}-tests ${_tests})
    target_link_libraries(${name}-tests PRIVATE ${name} qor-testutil GTest::gtest GTest::gmock GTest::gtest_main)
    if(_support)
      target_link_libraries(${name}-tests PRIVATE ${name}-testutil)
    endif()
    qor_discover_tests(${name}-tests ${_arg_SLOW_TESTS})
  endif()
endfunction()

# CTest's limit per test case. The Windows tests run under Wine on machines
# that may be small and busy; a hang there should cost a minute, not five.
# The slow cases keep room for what they do.
if(WIN32)
  set(QOR_TEST_TIMEOUT 60)
  set(QOR_SLOW_TEST_TIMEOUT 180)
else()
  set(QOR_TEST_TIMEOUT 300)
  set(QOR_SLOW_TEST_TIMEOUT 300)
endif()

# qor_discover_tests(TARGET [SLOW...]): registers the GoogleTest cases of
# TARGET with CTest, the ones named in SLOW (Suite.Name) labelled "slow".
function(qor_discover_tests target)
  if(NOT ARGN)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 DISCOVERY_MODE ${QOR_DISCOVERY_MODE}
                         PROPERTIES TIMEOUT ${QOR_TEST_TIMEOUT})
    return()
  endif()
  list(JOIN ARGN ":" _slow)
  gtest_discover_tests(${target} TEST_FILTER "-${_slow}" DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE ${QOR_DISCOVERY_MODE} PROPERTIES TIMEOUT ${QOR_TEST_TIMEOUT})
  gtest_discover_tests(${target} TEST_FILTER "${_slow}" DISCOVERY_TIMEOUT 60
                       DISCOVERY_MODE ${QOR_DISCOVERY_MODE}
                       PROPERTIES TIMEOUT ${QOR_SLOW_TEST_TIMEOUT} LABELS slow)
endfunction()
