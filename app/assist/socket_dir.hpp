// Where the terminal's engine socket lives: a directory only this user can enter, so that no
// other user can squat the path, listen in its place or read what is sent.
#pragma once

#include <sys/types.h>
#include <optional>
#include <string>

namespace kelvra::assist {

// True when `path` is a real directory (not a symlink) owned by `uid` with no access for group
// or others. `why` says what is wrong otherwise.
bool private_dir_ok(const std::string& path, uid_t uid, std::string* why = nullptr);

struct SocketDir {
    std::string dir;
    bool temporary = false;  // made with a random name for this process: remove it at the end
};

// $XDG_RUNTIME_DIR/kelvra when the runtime directory is private, else <TMPDIR or /tmp>/kelvra-<uid>
// (created 0700 and verified), else a fresh random 0700 directory there when that name is taken
// by someone else. `runtime_dir` and `tmp_dir` are the environment's values (empty: unset).
std::optional<SocketDir> private_socket_dir(const std::string& runtime_dir,
                                            const std::string& tmp_dir, std::string* why);

// The environment's choice, and one socket per terminal process inside it.
std::optional<SocketDir> private_socket_dir(std::string* why);
std::string engine_socket_name();

}  // namespace kelvra::assist
