# Kelvra's shell integration for bash, loaded with --rcfile in place of ~/.bashrc (which it reads
# first). It marks prompt, command line, output start and end with the exit status (OSC 133) and
# the working directory (OSC 7), so the terminal knows exactly which command failed.

if [ -r ~/.bashrc ]; then
    . ~/.bashrc
fi

if [[ $- == *i* && -z ${__kelvra_token-} && -n ${KELVRA_SHELL_TOKEN-} ]]; then
    # The token tells our marks from the same bytes in a program's output; children don't get it.
    __kelvra_token=$KELVRA_SHELL_TOKEN
    unset KELVRA_SHELL_TOKEN

    __kelvra_encode() {
        local LC_ALL=C s=$1 out= c i
        for ((i = 0; i < ${#s}; i++)); do
            c=${s:i:1}
            case $c in
                [a-zA-Z0-9._~/=+,:@-]) out+=$c ;;
                *) printf -v c '%%%02X' "'$c"; out+=$c ;;
            esac
        done
        printf '%s' "$out"
    }

    # Runs in PS0's subshell, after a line is read and before it runs. A line that history did not
    # keep (ignorespace, history off) leaves HISTCMD where the prompt saw it: its text is unknown.
    __kelvra_preexec() {
        local line=
        if [[ $HISTCMD != "$__kelvra_hist" ]]; then
            line=$(HISTTIMEFORMAT= builtin history 1)
            line=${line#"${line%%[![:space:]]*}"}
            line=${line#"${line%%[!0-9]*}"}
            line=${line#"${line%%[![:space:]]*}"}
        fi
        printf '\e]133;E;%s;k=%s\a\e]133;C;k=%s\a' "$(__kelvra_encode "$line")" "$__kelvra_token" "$__kelvra_token"
    }

    __kelvra_precmd() {
        local status=$?
        if [[ -n $__kelvra_ran ]]; then
            printf '\e]133;D;%s;k=%s\a' "$status" "$__kelvra_token"
        fi
        __kelvra_ran=
        __kelvra_hist=$HISTCMD
        printf '\e]133;A;k=%s\a\e]7;file://%s%s\a' "$__kelvra_token" "${HOSTNAME-}" "$(__kelvra_encode "$PWD")"
        return $status
    }

    # Evaluating the subscript sets the flag in this shell; the expansion itself is empty.
    PS0='${__kelvra_none[__kelvra_ran=1]}$(__kelvra_preexec)'"${PS0-}"
    if [[ "$(declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then
        PROMPT_COMMAND=(__kelvra_precmd "${PROMPT_COMMAND[@]}")
    else
        PROMPT_COMMAND="__kelvra_precmd${PROMPT_COMMAND:+; $PROMPT_COMMAND}"
    fi
fi
