// The version text of kelvra-ai, fixed when the program is built.
#pragma once

#include <string>
#include <string_view>

namespace kelvra::cmd {

// What the build recorded about the source: the project's version and the git state.
struct BuildMetadata {
    std::string moduleVersion;  // "(devel)" or empty when none was recorded
    std::string revision;       // full commit id, empty outside a git checkout
    bool modified = false;      // the checkout had uncommitted changes
};

BuildMetadata readBuildMetadata();

// A set build text wins, then the module version, then "dev-" + short revision (+ "-dirty"),
// else "dev". Every input is trimmed first.
std::string resolveVersion(std::string_view buildText, const BuildMetadata& meta);

// The version text of this program (build text "dev" unless the build set another).
std::string versionString();

}  // namespace kelvra::cmd
