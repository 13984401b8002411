# bash completion for zephlog(1). A new option goes into the list of its command below; options that take a
# value also go into the case in _zephlog_values. The test documented_options finds any option of zephlog --help
# that is not offered here.

_zephlog_filter_options='-t --type -p --priority -g --grep -e --number -S --since -U --until --labels --encoding
    --app --catalog -h --help'
_zephlog_reading_options="$_zephlog_filter_options -n --lines -o --output --utc --color -x --explain -q --quiet
    --facility --hostname --bom"
declare -A _zephlog_options=(
    [show]="$_zephlog_reading_options -r --reverse -f --follow --no-pager"
    [follow]="$_zephlog_reading_options --cursor-file --exec --exec-queue --exec-timeout --exec-backlog"
    [forward]='--to --tls-ca --tls-cert --tls-key --tls-server-name --tls-fingerprint --cursor-file --once --timeout --answer-timeout --failover-after --failback --retry-cap --buffer --cursor-interval --facility --hostname --bom --catalog -h --help'
    [stats]="$_zephlog_reading_options --by --no-pager"
    [check]="$_zephlog_filter_options -w --warning -c --critical"
    [verify]='-h --help'
    [log]='-m --text --labels -h --help'
    [snapshot]='--force -h --help'
)
# The bash-completion package's helpers where it is loaded; where it is not (bash reads this file alone, sourced
# from ~/.bashrc), plain ones that do what these completions need of them.
_zephlog_init() {
    if declare -F _init_completion >/dev/null; then
        _init_completion
        return
    fi
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    cur=${words[cword]} prev=${words[cword - 1]}
}
_zephlog_files() {
    if declare -F _filedir >/dev/null; then
        _filedir
        return
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
}

# Type names are taken in any case; offered in lower case, as people type them.
_zephlog_types='0 1 2 3 4 5 info notice warning error severe fatal'

# Fills COMPREPLY with the values of OPTION that start with CUR, each after PREFIX (for --option=value); false
# when OPTION takes no value it can offer.
_zephlog_values() {
    local option=$1 cur=$2 prefix=$3 values
    case $option in
        -o | --output) values='text short-iso cat json syslog openmetrics' ;;
        --color) values='auto always never' ;;
        -t | --type) values=$_zephlog_types ;;
        -p | --priority) values="$_zephlog_types emerg alert crit err debug" ;;
        -S | --since | -U | --until) values='today yesterday now' ;;
        --by) values='minute hour day week' ;;
        --to) values='relp:// tcp:// relps:// tls://' ;;
        --facility) values='user daemon local0 local1 local2 local3 local4 local5 local6 local7' ;;
        --encoding) values='utf-8 cp1252 latin1 cp850 cp437' ;;
        --cursor-file | --catalog | --tls-ca | --tls-cert | --tls-key) _zephlog_files; return 0 ;;
        -n | --lines) values='all' ;;
        -e | --number | --labels | -g | --grep | --hostname | --retry-cap | --timeout | --answer-timeout | --buffer | --cursor-interval | --failover-after | --failback | --tls-server-name | --tls-fingerprint | --app | -w | --warning | \
            -c | --critical | --exec-queue | --exec-timeout) return 0 ;;
        *) return 1 ;;
    esac
    COMPREPLY=($(compgen -P "$prefix" -W "$values" -- "$cur"))
}

_zephlog() {
    local cur prev words cword
    _zephlog_init || return

    local command='' i
    for ((i = 1; i < cword; i++)); do
        if [[ -n ${_zephlog_options[${words[i]}]+set} ]]; then command=${words[i]}; break; fi
    done
    local word
    for ((word = i + 1; word < cword; word++)); do  # after follow --exec, the words are the program's
        if [[ $command == follow && ${words[word]} == --exec ]]; then
            ((cword == word + 1)) && COMPREPLY=($(compgen -c -- "$cur")) || _zephlog_files
            return
        fi
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "${!_zephlog_options[*]} -h --help --version" -- "$cur"))
        return
    fi

    # --option=value, as one word or as bash splits it at the '='.
    if [[ $cur == --*=* ]]; then
        _zephlog_values "${cur%%=*}" "${cur#*=}" "${cur%%=*}=" && return
    elif [[ $prev == = && $cword -ge 2 ]]; then
        _zephlog_values "${words[cword - 2]}" "$cur" '' && return
    fi
    _zephlog_values "$prev" "$cur" '' && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_zephlog_options[$command]}" -- "$cur"))
    elif [[ $command == log ]]; then
        [[ $((cword - i)) -eq 1 ]] && COMPREPLY=($(compgen -W "$_zephlog_types" -- "$cur"))
    else
        _zephlog_files  # the log file
    fi
} && complete -F _zephlog zephlog
