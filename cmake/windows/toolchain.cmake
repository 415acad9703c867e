# Cross-compiling for 64-bit Windows with mingw-w64's posix-thread-model
# compilers (std::thread and std::mutex need it). Every executable is linked
# statically, so it needs no DLL beside it. Libraries and packages are looked
# up only in the dependency prefix that cmake/windows/deps.sh builds, given as
# QOR_WIN_DEPS (a cache variable or the environment). Programs run through
# Wine (wine-run), which is how CTest runs the tests.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

if(NOT QOR_WIN_DEPS AND DEFINED ENV{QOR_WIN_DEPS})
  set(QOR_WIN_DEPS $ENV{QOR_WIN_DEPS})
endif()
if(NOT QOR_WIN_DEPS)
  message(FATAL_ERROR "QOR_WIN_DEPS must name the Windows dependency prefix (cmake/windows/deps.sh prints it)")
endif()
set(QOR_WIN_DEPS ${QOR_WIN_DEPS} CACHE PATH "Windows dependency prefix")
# try_compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QOR_WIN_DEPS)

set(CMAKE_FIND_ROOT_PATH ${QOR_WIN_DEPS} /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The prefix's libraries are searched first: its winpthreads (deps.sh)
# replaces the system's, which can run a detached thread's function twice or
# never. (A build folder configured before this keeps its cached flags: it
# needs configuring afresh.)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -L${QOR_WIN_DEPS}/lib")

# GNU ld takes about a minute to write each of these programs (a PE file of
# tens of thousands of COMDAT sections); lld writes one in about a second.
# This gcc was built with its linker's path fixed, so -fuse-ld is ignored:
# a specs file names lld instead, and -fno-use-linker-plugin keeps gcc from
# passing the LTO plugin's options, which lld does not take. Without lld
# (it is in ./dev setup) the build links with GNU ld, only slower: the
# configure says so in one line on its standard error (./dev sends the
# standard output away), once: CMake reads this file twice in a first
# configure, and again in each try_compile.
find_program(QOR_WIN_LLD NAMES ld.lld ld.lld-14)
if(QOR_WIN_LLD)
  set(_specs ${CMAKE_BINARY_DIR}/lld-linker.specs)
  file(WRITE ${_specs} "*linker:\n${QOR_WIN_LLD}\n\n")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -specs=${_specs} -fno-use-linker-plugin")
else()
  get_property(_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
  get_property(_lld_told GLOBAL PROPERTY QOR_WIN_LLD_TOLD)
  if(NOT _in_try_compile AND NOT _lld_told)
    set_property(GLOBAL PROPERTY QOR_WIN_LLD_TOLD TRUE)
    message(NOTICE "qor: no ld.lld found: the Windows programs link with GNU ld, about a minute "
                   "each (./dev setup installs lld)")
  endif()
endif()
set(OPENSSL_USE_STATIC_LIBS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
