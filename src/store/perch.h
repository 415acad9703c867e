// perch: the home folder and every path of the data layout under it.
//
// Pure path arithmetic: nothing here creates, opens or checks anything on
// disk. The home folder is resolved from the environment once, where a
// program starts (home_dir()), and passed down as a Home value; every other
// path is built from that value. Safe from any thread.
//
// Names that become one folder (owl names, parent names, shell ids) must be
// plain components (is_plain_component); an operation given any other name
// builds no path and returns nothing, so no name can lead outside the folder
// it is joined onto.
#ifndef QOR_STORE_PERCH_H_
#define QOR_STORE_PERCH_H_

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor::perch {

using Path = std::filesystem::path;

enum class OwlKind : uint8_t {
  kPlain = 0,
  kPsyche = 1,
  kWorker = 2,
};

// Not empty, not "." or "..", and free of '/', '\\', ':' and NUL.
bool is_plain_component(std::string_view name);

// The environment variable that names the home folder. Read only by
// home_dir(); a program hands it on to the processes it starts.
inline constexpr std::string_view kHomeVar = "QOR_HOME";

// The home folder of one run of a program, resolved where it starts.
struct Home {
  Path dir;
  // Whether QOR_HOME named it: a daemon started with another user's token is
  // handed the variable only then.
  bool named_by_var = false;
};

// The resolution: QOR_HOME when it is set, valid UTF-8 and not empty; else
// default_home_dir(). Reads the environment at each call, so only the entry
// points call it. Throws Fatal as default_home_dir() does.
Home home_dir();

// Windows: %LOCALAPPDATA%\qor-core when LOCALAPPDATA is set, valid Unicode
// and not empty; else %USERPROFILE%\AppData\Local\qor-core when USERPROFILE
// is set and valid Unicode (an empty one gives the relative
// AppData\Local\qor-core). Otherwise throws Fatal("LOCALAPPDATA or
// USERPROFILE must be set on Windows: <reason>").
// POSIX, the same with XDG_DATA_HOME and HOME/.local/share, and the text
// "XDG_DATA_HOME or HOME must be set: <reason>".
Path default_home_dir();

Path owlery_dir(const Home& home);     // home/owlery
Path adapters_dir(const Home& home);   // home/adapters
Path identity_dir(const Home& home);   // home/identity
Path node_key_path(const Home& home);  // home/identity/node.key

// owl_dir_in(owlery_dir(home), name, parent).
std::optional<Path> owl_dir(const Home& home, std::string_view name,
                            std::optional<std::string_view> parent = std::nullopt);

// base/name for a plain name (a given parent is ignored); base/parent/nested/name
// for a psyche or worker name, with the given parent or else the derived one.
std::optional<Path> owl_dir_in(const Path& base, std::string_view name,
                               std::optional<std::string_view> parent = std::nullopt);

OwlKind owl_kind(std::string_view name);

// The first "-w" is not at the start and is followed by one or more ASCII
// digits up to the end of the name.
bool is_worker_name(std::string_view name);

// The parent name derived from a nested name: the name without "-psyche", or
// the text before the first "-w"; nothing for a plain kind or a name that is
// not of the given kind.
std::optional<std::string> parent_owl_name(std::string_view name, OwlKind kind);

// base/owl/shells: the owl name joined unchanged (no nesting).
std::optional<Path> shells_dir(const Path& base, std::string_view owl);

// base/owl/shells/shell_id.
std::optional<Path> shell_dir(const Path& base, std::string_view owl, std::string_view shell_id);

// One shell's folder with the names it was built from: built once, after the
// name checks, and passed on from there.
struct ShellFolder {
  std::string owner;
  std::string id;
  Path dir;
};

// The folder of shell `shell_id` of `owl` under `base`, as shell_dir builds
// it; nothing for a name that is not plain.
std::optional<ShellFolder> shell_folder(const Path& base, std::string_view owl,
                                        std::string_view shell_id);

// The files of the layout. In the home folder, the serving daemon's process id:
inline constexpr char kDaemonPidFile[] = "daemon.pid";
// In a shell folder, the link token (readable by its owner only), the shell
// program's process id and the waker's process id:
inline constexpr char kLinkTokenFile[] = "link.token";
inline constexpr char kShellPidFile[] = "shell.pid";
inline constexpr char kWakerPidFile[] = "waker.pid";

// folder/info.json.
Path info_path(const Path& folder);

}  // namespace qor::perch

#endif  // QOR_STORE_PERCH_H_
