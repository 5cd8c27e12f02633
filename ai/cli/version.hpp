// The version text of kelvra-ai, fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::cmd {

// What the build recorded about the source: the project's version and the git state.
struct BuildMetadata {
    std::string module_version;  // "(devel)" or empty when none was recorded
    std::string revision;        // full commit id, empty outside a git checkout
    bool modified = false;       // the checkout had uncommitted changes
};

BuildMetadata read_build_metadata();

// A set build text wins, then the module version, then "dev-" + short revision (+ "-dirty"),
// else "dev". Every input is trimmed first.
std::string resolve_version(std::string_view build_text, const BuildMetadata& meta);

// The version text of this program (build text "dev" unless the build set another).
std::string version_string();

}  // namespace kelvra::cmd
