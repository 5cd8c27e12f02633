/*
 * Picks the version text shown to users from build-time macros, falling back from the build text
 * to the recorded module version and then to the git revision. Each macro has a default, so a
 * build that sets none still compiles and reports "dev".
 */
#include "ai/cli/version.hpp"

#include "ai/analyzer/text.hpp"

// Filled in by the build from the project and git at configure time.
#ifndef KELVRA_BUILD_VERSION
#define KELVRA_BUILD_VERSION "dev"
#endif
#ifndef KELVRA_MODULE_VERSION
#define KELVRA_MODULE_VERSION ""
#endif
#ifndef KELVRA_GIT_REVISION
#define KELVRA_GIT_REVISION ""
#endif
#ifndef KELVRA_GIT_MODIFIED
#define KELVRA_GIT_MODIFIED 0
#endif

namespace kelvra::cmd {

BuildMetadata read_build_metadata() {
    return BuildMetadata{KELVRA_MODULE_VERSION, KELVRA_GIT_REVISION, KELVRA_GIT_MODIFIED != 0};
}

std::string resolve_version(std::string_view build_text, const BuildMetadata& meta) {
    const std::string_view text = analyzer::trim_space(build_text);
    if (!text.empty() && text != "dev") return std::string(text);
    const std::string_view module = analyzer::trim_space(meta.module_version);
    if (!module.empty() && module != "(devel)") return std::string(module);
    const std::string_view revision = analyzer::trim_space(meta.revision);
    if (!revision.empty()) {
        // Keeps the first seven characters, or the whole id when it is shorter; e.g. revision
        // "0123456789abcdef" with modified set gives "dev-0123456-dirty".
        std::string v = "dev-" + std::string(revision.substr(0, 7));
        if (meta.modified) v += "-dirty";
        return v;
    }
    return "dev";
}

std::string version_string() {
    return resolve_version(KELVRA_BUILD_VERSION, read_build_metadata());
}

}  // namespace kelvra::cmd
