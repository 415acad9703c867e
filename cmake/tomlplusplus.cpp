// toml++'s implementation, compiled once into our own static library (see
// cmake/deps.cmake): Debian ships it only as a shared library, which every
// start of qor would have to load and bind.
#define TOML_IMPLEMENTATION
#include <toml++/toml.h>
