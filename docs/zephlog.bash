# bash completion for zephlog(1). A new option goes into the list of its command below; options that take a
# value also go into the case in _zephlog. The test documented_options finds any option of zephlog --help that
# is not offered here.

_zephlog_filter_options='-t --type -p --priority -g --grep -e --number -S --since -U --until --labels --encoding
    --app --catalog -h --help'
_zephlog_reading_options="$_zephlog_filter_options -n --lines -o --output --utc --color -x --explain --facility
    --hostname"
declare -A _zephlog_options=(
    [show]="$_zephlog_reading_options -r --reverse -f --follow"
    [follow]="$_zephlog_reading_options --cursor-file --exec --exec-queue"
    [forward]='--to --cursor-file --once --retry-cap --facility --hostname --catalog -h --help'
    [stats]="$_zephlog_reading_options"
    [check]="$_zephlog_filter_options -w --warning -c --critical"
    [verify]='-h --help'
    [log]='-m --text -h --help'
)

_zephlog() {
    local cur prev words cword
    _init_completion || return

    local command='' i
    for ((i = 1; i < cword; i++)); do
        if [[ -n ${_zephlog_options[${words[i]}]+set} ]]; then command=${words[i]}; break; fi
    done
    for ((i = 2; i < cword; i++)); do  # after follow --exec, the words are the program's
        if [[ $command == follow && ${words[i]} == --exec ]]; then
            ((cword == i + 1)) && COMPREPLY=($(compgen -c -- "$cur")) || _filedir
            return
        fi
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "${!_zephlog_options[*]} -h --help --version" -- "$cur"))
        return
    fi

    case $prev in
        -o | --output) COMPREPLY=($(compgen -W 'text short-iso cat json syslog openmetrics' -- "$cur")); return ;;
        --color) COMPREPLY=($(compgen -W 'auto always never' -- "$cur")); return ;;
        -t | --type | -p | --priority) COMPREPLY=($(compgen -W '0 1 2 3 4 5 INFO NOTICE WARNING ERROR SEVERE FATAL' -- "$cur")); return ;;
        -S | --since | -U | --until) COMPREPLY=($(compgen -W 'today yesterday now' -- "$cur")); return ;;
        -n | --lines | -e | --number | --labels | -g | --grep | --hostname | --retry-cap | --app | -w | --warning | \
            -c | --critical | --exec-queue) return ;;
        --to) COMPREPLY=($(compgen -W 'relp:// tcp://' -- "$cur")); return ;;
        --facility) COMPREPLY=($(compgen -W 'user daemon local0 local1 local2 local3 local4 local5 local6 local7' -- "$cur")); return ;;
        --encoding) COMPREPLY=($(compgen -W 'utf-8 cp1252 latin1 cp850 cp437' -- "$cur")); return ;;
        --cursor-file | --catalog) _filedir; return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${_zephlog_options[$command]}" -- "$cur"))
    elif [[ $command == log ]]; then
        [[ $((cword - i)) -eq 1 ]] && COMPREPLY=($(compgen -W '0 1 2 3 4 5' -- "$cur"))
    else
        _filedir  # the log file
    fi
} && complete -F _zephlog zephlog
