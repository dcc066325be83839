# bash completion for sorvel(1), the command line of the Sorvel Search Utility.
# Installed as /usr/share/bash-completion/completions/sorvel; it needs nothing
# beyond bash's own complete and compgen.

_sorvel_files()
{
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$1"))
}

_sorvel()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # Options whose next word is their value.
    local valued='--password-fd|--password-file|--ip|--tries|--wait|--timeout|--model|--inventory|--address|--address-from|--netmask|--gateway|--rule|--count|--parallel|--metrics|--interval|--stale|--max-devices|--textfile|-o|--output|--confirm-timeout'

    # The command words given so far ("acl" "set"), skipping options and
    # their values.
    local i word cmd= sub=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == -* ]]; then
            [[ $word != *=* && $word == @($valued) ]] && ((i++))
            continue
        fi
        if [[ -z $cmd ]]; then
            cmd=$word
        elif [[ -z $sub && ( $cmd == acl || $cmd == report ) ]]; then
            sub=$word
        fi
    done

    case $prev in
        --password-file | --inventory | --textfile | -o | --output)
            _sorvel_files "$cur"
            return
            ;;
        --password-fd | --ip | --tries | --wait | --timeout | --model | --address | --address-from | --netmask | --gateway | --rule | --count | --parallel | --metrics | --interval | --stale | --max-devices | --confirm-timeout)
            return
            ;;
    esac

    local global='--json --password-fd --password-file --help'
    local fleet='--all --model --inventory --dry-run --parallel --tries --wait --timeout --help'
    local opts= words=
    case $cmd in
        '') opts="$global --version"; words='search status locate login set acl upgrade report backup plan apply restore' ;;
        search) opts="--ip --tries --wait --all --csv --help $global" ;;
        status | login) opts="$fleet $global" ;;
        locate) opts="$fleet $global"; words='on off' ;;
        set) opts="--address --address-from --netmask --gateway --dhcp --static --no-save --force $fleet $global" ;;
        acl)
            case $sub in
                '') opts="--help $global"; words='get set' ;;
                get) opts="$fleet $global" ;;
                set) opts="--rule --clear --disable $fleet $global" ;;
            esac
            ;;
        upgrade)
            opts="--image --plain $fleet $global"
            if [[ $cur != -* ]]; then
                _sorvel_files "$cur"
                return
            fi
            ;;
        backup) opts="-o --output $fleet $global" ;;
        plan | apply | restore)
            [[ $cmd != plan ]] && opts="--confirm-timeout "
            opts+="$fleet $global"
            if [[ $cur != -* ]]; then
                _sorvel_files "$cur"
                return
            fi
            ;;
        report)
            case $sub in
                '') opts="--help $global"; words='listen' ;;
                listen) opts="--address --count --metrics --textfile --interval --stale --max-devices --quiet --help $global" ;;
            esac
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts" -- "$cur"))
    elif [[ -n $words ]]; then
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    fi
}

complete -F _sorvel sorvel
