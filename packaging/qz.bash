# bash completion for qz: commands, their options, and files (.qz scripts
# where a script is expected).

_qz() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'run check predict explain --help --version' -- "$cur"))
        return
    fi

    local command=${words[1]}
    case $prev in
        --seed | --jobs)
            return ;;
        --report)
            _qz_files '*.json'
            return ;;
        --export-c)
            _qz_files '*.c'
            return ;;
    esac

    # The position among the operands: what is not an option nor an
    # option's value.
    local i operand=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --seed | --jobs | --report | --export-c) ((i++)) ;;
            -*) ;;
            *) ((operand++)) ;;
        esac
    done

    if [[ $cur == -* ]]; then
        case $command in
            run) COMPREPLY=($(compgen -W '--seed --quiet --progress --jobs --report --explain --export-c --help' -- "$cur")) ;;
            check) COMPREPLY=($(compgen -W '--syntax-only --help' -- "$cur")) ;;
            predict) COMPREPLY=($(compgen -W '--jobs --help' -- "$cur")) ;;
            explain) COMPREPLY=($(compgen -W '--help' -- "$cur")) ;;
        esac
        return
    fi

    case $command in
        run | check | predict | explain)
            if [[ $operand -eq 0 ]]; then
                _qz_files '*.qz'
            else
                _qz_files
            fi ;;
    esac
}

# Files matching the pattern (any file when none is given), and directories.
_qz_files() {
    local IFS=$'\n' pattern=${1:-}
    if [[ -n $pattern ]]; then
        COMPREPLY=($(compgen -f -X "!$pattern" -- "$cur") $(compgen -d -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    compopt -o filenames 2>/dev/null
}

complete -F _qz qz
