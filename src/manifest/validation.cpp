/*
 * Checks a deserialized Manifest against rules that span several of its tables, and joins that
 * check to reading. first_broken_rule walks the rules top to bottom and returns the first
 * failure's message; validate_manifest wraps it as a Validation error. parse_manifest validates
 * only after deserialization succeeds, so a document is reported either as a parse failure or as a
 * validation failure, never as both.
 */
#include "manifest/validation.h"

#include <optional>
#include <string>

#include "common/text.h"

namespace qor::manifest {
namespace {

// A name of only white space is blank, while "  x" is not and is reported with its spaces kept.
bool is_blank(const std::string& s) { return trim_white_space(s).empty(); }

// The message of the first broken rule, or nothing.
std::optional<std::string> first_broken_rule(const Manifest& m) {
  const std::string& name = m.adapter.name;
  // The name is checked first because the next few messages quote it.
  if (is_blank(name)) return "adapter.name must not be empty";
  if (is_blank(m.adapter.version)) return "adapter '" + name + "': version must not be empty";

  // The kind and the presence of a shell table must agree in both directions.
  if (m.adapter.kind == AdapterKind::kShell && !m.shell) {
    return "shell adapter '" + name + "' is missing its [shell] section";
  }
  if (m.adapter.kind == AdapterKind::kHarness && m.shell) {
    return "harness adapter '" + name +
           "' must not declare a [shell] section (set kind = \"shell\")";
  }

  if (m.shell) {
    if (m.shell->tunnel.protocol && !m.shell->tunnel.enable) {
      return "[shell.tunnel]: `protocol` label needs `enable = true` \u2014 the label only "
             "describes an enabled tunnel's opaque wire";
    }
    // Capabilities are checked in the container's own order and the first offending name is
    // reported; a class key is refused whenever require_approval holds its default.
    for (const auto& [cap_name, cap] : m.shell->capabilities) {
      if (cap.class_key && is_default(cap.require_approval)) {
        return "[shell.capabilities." + cap_name +
               "]: `class_key` needs a gated `require_approval` (remembered|always) \u2014 a "
               "class key only scopes a grant";
      }
    }
  }

  if (m.history) {
    // Each strategy tests only that its keys are present, so an empty string satisfies it; kNative
    // needs nothing.
    switch (m.history->strategy) {
      case HistoryStrategy::kFetcher:
        if (!m.history->fetcher) return "[history] strategy = \"fetcher\" requires `fetcher`";
        break;
      case HistoryStrategy::kLocateNormalize:
        if (!m.history->locate_template || !m.history->normalize_command) {
          return "[history] strategy = \"locate_normalize\" requires both `locate_template` and "
                 "`normalize_command`";
        }
        break;
      case HistoryStrategy::kNative: break;
    }
  }

  if (m.digest) {
    if (is_blank(m.digest->extractor)) return "[digest] requires a non-empty `extractor` command";
    // A locate_template counts even when empty, since only its presence is tested.
    const bool history_locates = m.history && m.history->locate_template;
    if (!m.digest->source && !history_locates) {
      return "[digest] needs `source` (own-source) or a [history] `locate_template` to read from "
             "(a log-less adapter pushes via `api digest-entry` and declares no [digest])";
    }
    // An absent window_turns passes; only an explicit 0 is refused.
    if (m.digest->window_turns && *m.digest->window_turns == 0) {
      return "[digest] `window_turns` must be greater than 0";
    }
  }

  if (m.idle_translation_binary && is_blank(m.idle_translation_binary->path)) {
    return "[message-idle-translation-binary] `path` must be non-empty (omit the table entirely "
           "for no translation binary)";
  }

  for (const auto& [var, env] : m.env) {
    if (env.direction == EnvDirection::kInject && !env.value) {
      return "[env." + var + "] direction = \"inject\" requires a `value`";
    }
  }

  // file_pull checks repo before signing_key, so a table missing both reports repo; gh_release
  // needs only repo.
  if (m.update) {
    switch (m.update->avenue) {
      case UpdateAvenue::kDelegated:
        if (!m.update->command) return "[update] avenue = \"delegated\" requires `command`";
        break;
      case UpdateAvenue::kFilePull:
        if (!m.update->repo) return "[update] avenue = \"file_pull\" requires `repo`";
        if (!m.update->signing_key) {
          return "[update] avenue = \"file_pull\" requires `signing_key` (adapter content signing)";
        }
        break;
      case UpdateAvenue::kGhRelease:
        if (!m.update->repo) {
          return "[update] avenue = \"gh_release\" requires `repo` (the user/repo whose GitHub "
                 "releases ship updates)";
        }
        break;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<void, ManifestError> validate_manifest(const Manifest& m) {
  if (auto message = first_broken_rule(m))
    return err(ManifestError::validation(std::move(*message)));
  return {};
}

Result<Manifest, ManifestError> parse_manifest(std::string_view text) {
  auto read = Manifest::deserialize_text(text);
  // A reading failure becomes a Parse error and validation is skipped.
  if (!read.ok()) return err(ManifestError::parse(std::move(read).error()));
  auto valid = validate_manifest(read.value());
  if (!valid.ok()) return err(std::move(valid).error());
  return std::move(read).value();
}

}  // namespace qor::manifest
