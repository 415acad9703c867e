# The libraries the executables link, chosen so that starting one costs the
# dynamic loader little: qor runs once per command, and with the shared
# libraries it spent most of its start binding about 7,000 symbols in seven
# of them. Outside sanitizer builds (AddressSanitizer, ThreadSanitizer,
# fuzzing: their runtimes expect the shared C++ library) the C++ runtime and
# the SQLite and OpenSSL archives are linked in, so that only libc and libm
# are loaded and about 140 symbols bound. Windows builds keep their own link
# settings.
#
# qor is also the long-running daemon, so it keeps address randomisation
# (PIE) and the hardening Debian's packages get. What PIE costs at start
# (relocations) is won back by a small image: unused sections are dropped
# and the relative relocations packed, which leaves about a third of the
# text that a fixed-address build had.
if(NOT (QOR_SANITIZE OR QOR_TSAN OR QOR_FUZZ OR WIN32))
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  find_library(SQLite3_LIBRARY NAMES libsqlite3.a sqlite3)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
  add_compile_options(-ffunction-sections -fdata-sections -fstack-protector-strong
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-static-libstdc++ -static-libgcc -Wl,--gc-sections
                   -Wl,-z,pack-relative-relocs -Wl,-z,relro,-z,now)
endif()

find_package(Threads REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(OpenSSL 3 REQUIRED)

# toml++ from its headers, compiled once here (cmake/tomlplusplus.cpp), in
# place of Debian's shared library; the rest of the build names it as usual.
add_library(qor-tomlplusplus STATIC ${CMAKE_CURRENT_LIST_DIR}/tomlplusplus.cpp)
if(WIN32)
  # The headers come with the cross-built dependencies, not from the system.
  find_path(QOR_TOMLPP_INCLUDE_DIR toml++/toml.h REQUIRED)
  target_include_directories(qor-tomlplusplus SYSTEM PUBLIC ${QOR_TOMLPP_INCLUDE_DIR})
endif()
target_compile_definitions(qor-tomlplusplus PUBLIC TOML_HEADER_ONLY=0 TOML_SHARED_LIB=0)
# Built as Debian builds its library, without its internal assertions: some
# inputs that it refuses with a parse error trip them first.
target_compile_definitions(qor-tomlplusplus PRIVATE NDEBUG)
add_library(tomlplusplus::tomlplusplus ALIAS qor-tomlplusplus)
if(SQLite3_LIBRARY MATCHES "\\.a$")
  # The archive's own needs: dlopen for extensions, threads, maths.
  set_property(TARGET SQLite::SQLite3 APPEND PROPERTY INTERFACE_LINK_LIBRARIES Threads::Threads ${CMAKE_DL_LIBS} m)
endif()
