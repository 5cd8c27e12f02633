# Kelvra's shell integration for zsh, found through ZDOTDIR. It gives ZDOTDIR back at once, so
# zsh reads the user's own startup files, then adds hooks that mark prompt, command line, output
# start and end with the exit status (OSC 133) and the working directory (OSC 7).

if [[ -n ${KELVRA_ZDOTDIR+set} ]]; then
    ZDOTDIR=$KELVRA_ZDOTDIR
    unset KELVRA_ZDOTDIR
else
    unset ZDOTDIR
fi
if [[ -r ${ZDOTDIR:-$HOME}/.zshenv ]]; then
    source ${ZDOTDIR:-$HOME}/.zshenv
fi

if [[ -o interactive && -z ${__kelvra_token-} && -n ${KELVRA_SHELL_TOKEN-} ]]; then
    typeset -g __kelvra_token=$KELVRA_SHELL_TOKEN
    unset KELVRA_SHELL_TOKEN
    typeset -g __kelvra_ran=

    __kelvra_encode() {
        emulate -L zsh
        setopt extendedglob
        local LC_ALL=C s=$1
        # Every byte outside the safe set as %XX.
        print -rn -- ${s//(#b)([^a-zA-Z0-9._~\/=+,:@-])/%${(l:2::0:)$(( [##16] #match ))}}
    }

    __kelvra_preexec() {
        __kelvra_ran=1
        printf '\e]133;E;%s;k=%s\a\e]133;C;k=%s\a' "$(__kelvra_encode "$1")" "$__kelvra_token" "$__kelvra_token"
    }

    __kelvra_precmd() {
        local st=$?
        if [[ -n $__kelvra_ran ]]; then
            printf '\e]133;D;%s;k=%s\a' "$st" "$__kelvra_token"
        fi
        __kelvra_ran=
        printf '\e]133;A;k=%s\a\e]7;file://%s%s\a' "$__kelvra_token" "${HOST-}" "$(__kelvra_encode "$PWD")"
        return $st
    }

    # First in line, so the status is the command's and not another hook's.
    typeset -ga precmd_functions preexec_functions
    precmd_functions=(__kelvra_precmd ${precmd_functions[@]})
    preexec_functions=(__kelvra_preexec ${preexec_functions[@]})
fi
