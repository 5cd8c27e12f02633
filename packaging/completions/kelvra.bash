# bash completion for kelvra
_kelvra() {
    local cur prev
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            -e|--command)
                # everything after -e belongs to the program
                COMPREPLY=($(compgen -c -- "$cur"))
                [[ $i -lt $((COMP_CWORD - 1)) ]] && COMPREPLY=($(compgen -f -- "$cur"))
                return ;;
        esac
    done
    case "$prev" in
        --working-directory) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --config-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --title|--class|-o|--option) return ;;
    esac
    COMPREPLY=($(compgen -W "-e --command --hold --working-directory --config-file --title --class -o --option --version -h --help" -- "$cur"))
}
complete -F _kelvra kelvra
