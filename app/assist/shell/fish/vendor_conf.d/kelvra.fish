# Kelvra's shell integration for fish, found through XDG_DATA_DIRS. It marks prompt, command line,
# output start and end with the exit status (OSC 133) and the working directory (OSC 7).

if set -q KELVRA_XDG_DATA_DIRS
    set -gx XDG_DATA_DIRS $KELVRA_XDG_DATA_DIRS
    set -e KELVRA_XDG_DATA_DIRS
else
    set -e XDG_DATA_DIRS
end

if status is-interactive; and set -q KELVRA_SHELL_TOKEN; and not set -q __kelvra_token
    set -g __kelvra_token $KELVRA_SHELL_TOKEN
    set -e KELVRA_SHELL_TOKEN

    function __kelvra_encode
        string escape --style=url -- $argv[1]
    end

    function __kelvra_preexec --on-event fish_preexec
        printf '\e]133;E;%s;k=%s\a\e]133;C;k=%s\a' (__kelvra_encode "$argv[1]") $__kelvra_token $__kelvra_token
    end

    function __kelvra_postexec --on-event fish_postexec
        printf '\e]133;D;%s;k=%s\a' $status $__kelvra_token
    end

    function __kelvra_prompt --on-event fish_prompt
        printf '\e]133;A;k=%s\a\e]7;file://%s%s\a' $__kelvra_token (prompt_hostname) (__kelvra_encode "$PWD")
    end
end
