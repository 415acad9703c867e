/*
 * Declares every qor command as static data: groups with their paragraphs, and commands with a
 * usage line, a help paragraph, positionals, value options, flags and a handler. Positionals and
 * options name the Invocation member they fill by member pointer, so parsing and help read the
 * same table. commands_of returns one contiguous run of kCommands, so each group's commands must
 * stay next to one another.
 */
#include "qor/command_table.h"

#include "qor/cmd_api.h"
#include "qor/cmd_daemon.h"
#include "qor/cmd_shell.h"

namespace qor::cli {
namespace {

constexpr Positional kAdapterArg[] = {{"ADAPTER", &Invocation::adapter}};
constexpr Positional kKeyArg[] = {{"KEY", &Invocation::key}};
// Positionals fill in array order: in "shell drive K P", K becomes key and P payload.
constexpr Positional kKeyPayloadArgs[] = {{"KEY", &Invocation::key},
                                          {"PAYLOAD", &Invocation::payload}};
constexpr Positional kShellIdArg[] = {{"SHELL_ID", &Invocation::shell_id}};

constexpr ValueOption kSpawnOptions[] = {{"--alias", &Invocation::alias, true},
                                         {"--owner", &Invocation::owner, true}};
constexpr ValueOption kDriveOptions[] = {{"--type", &Invocation::type, true},
                                         {"--owner", &Invocation::owner, true}};
constexpr ValueOption kOwnerOption[] = {{"--owner", &Invocation::owner, true}};
constexpr ValueOption kApiOptions[] = {{"--adapter", &Invocation::adapter, true},
                                       {"--link", &Invocation::link, true}};
constexpr FlagOption kDetachedFlag[] = {{"--detached", &Invocation::detached}};

// Only api has true here, and api is also the only group whose subcommand word is recognised past
// the second argument.
constexpr CommandGroup kGroups[] = {
    {"shell", "KEY names a shell of OWNER by its id or its alias.\n", false},
    {"api", "Calls made by a shell adapter with the link token it was started with.\n", true},
    {"daemon", "", false},
};

// Each group's entries must stay together, since commands_of takes only the first run of a group;
// an entry moved away would drop out of lookup and help. Order within a group sets the order of
// usage lines.
constexpr CommandEntry kCommands[] = {
    {"shell",
     "spawn",
     "shell spawn ADAPTER --alias ALIAS --owner OWNER",
     "Starts a shell of the registered shell adapter ADAPTER for OWNER. The\n"
     "shell gets the id ADAPTER-N (the lowest free N), the alias ALIAS (unique\n"
     "among OWNER's shells), the status offline and a fresh link token; the\n"
     "adapter's spawn template is started with {link_token} and {id} filled in.\n"
     "Prints the shell id.\n",
     kAdapterArg,
     kSpawnOptions,
     {},
     shell_spawn},
    {"shell",
     "drive",
     "shell drive KEY --type TYPE PAYLOAD --owner OWNER",
     "Sends one drive frame of type TYPE (declared in the adapter's\n"
     "[shell.drive] types) with PAYLOAD to the shell KEY of OWNER. The drive\n"
     "hub keeps the latest frame until the shell's adapter polls it. A drive to\n"
     "a shell that is not online is dropped with a DRIVE_DROPPED line (exit 0).\n"
     "Starts the daemon when no drive hub answers.\n",
     kKeyPayloadArgs,
     kDriveOptions,
     {},
     shell_drive},
    {"shell",
     "relink",
     "shell relink KEY --owner OWNER",
     "Gives the shell KEY of OWNER a new link token: ends its running process,\n"
     "clears its drive slot, marks it offline and starts its program again with\n"
     "the new token.\n",
     kKeyArg,
     kOwnerOption,
     {},
     shell_relink},
    {"api",
     "drive-poll",
     "api --adapter ADAPTER drive-poll SHELL_ID --link TOKEN",
     "Takes the pending drive frame of the shell SHELL_ID of ADAPTER whose\n"
     "current link token is TOKEN, and prints it. Prints nothing when no frame\n"
     "is pending. A frame is served once.\n",
     kShellIdArg,
     kApiOptions,
     {},
     api_drive_poll},
    {"api",
     "bind-shell",
     "api --adapter ADAPTER bind-shell --link TOKEN",
     "Marks the shell of ADAPTER whose current link token is TOKEN online.\n",
     {},
     kApiOptions,
     {},
     api_bind_shell},
    {"daemon",
     "run",
     "daemon run [--detached]",
     "Serves the seed map and the drive hub of the home folder until a seed\n"
     "'stop' request ends it; keeps its process id in daemon.pid of the home\n"
     "folder meanwhile. --detached marks a start by the daemon launcher.\n",
     {},
     {},
     kDetachedFlag,
     daemon_run},
};

}  // namespace

// Joins group and name with one space, e.g. "api" and "bind-shell" give "api bind-shell", the form
// help_text matches topics against.
std::string CommandEntry::topic() const {
  std::string t(group);
  t += ' ';
  t += name;
  return t;
}

std::span<const CommandGroup> command_groups() { return kGroups; }

std::span<const CommandEntry> commands() { return kCommands; }

// Skips to the group's first entry, then extends to the end of its run. For "shell", first is 0
// and end 3, giving three entries; an unknown group leaves first at the table's end and gives an
// empty span.
std::span<const CommandEntry> commands_of(std::string_view group) {
  const std::span<const CommandEntry> all = kCommands;
  size_t first = 0;
  while (first < all.size() && all[first].group != group) ++first;
  size_t end = first;
  while (end < all.size() && all[end].group == group) ++end;
  return all.subspan(first, end - first);
}

// Returns nullptr for an unknown name; a found pointer points into the static table and stays
// valid for the whole program.
const CommandGroup* find_group(std::string_view name) {
  for (const CommandGroup& g : kGroups) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

// Searches only the group's own run, so a command name from another group gives nullptr.
const CommandEntry* find_command(std::string_view group, std::string_view name) {
  for (const CommandEntry& c : commands_of(group)) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace qor::cli
