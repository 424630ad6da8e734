# bash completion for mp3vantor32-cli: its commands, each command's options,
# and the files each takes (.mp3 for info, decode and play; .wav, .aiff, .flac
# and the other sound files it reads for encode).

_mp3vantor32_cli()
{
    local cur prev words cword
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD-1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi

    local global='-q --quiet -v --verbose -h --help -V --version'
    local common='-q --quiet -v --verbose -h --help --version'
    local command='' i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W 'info decode encode play help' -- "$cur"))
        fi
        return
    fi

    local options extensions
    case $command in
        info)
            options=$common; extensions=mp3 ;;
        decode)
            options="$common --output-dir -j --jobs -n --no-clobber --threads --mono --rate --from --seconds"
            extensions=mp3 ;;
        encode)
            options="$common --output-dir -j --jobs -n --no-clobber --rate -b --bitrate -V --vbr --quality
                     --threads --mono --title --artist --album --year --track --comment --id3v2.3 --id3v1 --replaygain"
            extensions='wav aif aiff aifc flac caf au snd w64' ;;
        play)
            options="$common --from --seconds"; extensions=mp3 ;;
        help)
            COMPREPLY=($(compgen -W 'info decode encode play' -- "$cur"))
            return ;;
        *)
            return ;;
    esac

    case $prev in
        --output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --rate)
            if [[ $command == encode ]]; then
                COMPREPLY=($(compgen -W '32000 44100 48000' -- "$cur"))
            fi
            return ;;
        -b | --bitrate)
            COMPREPLY=($(compgen -W '32 40 48 56 64 80 96 112 128 160 192 224 256 320' -- "$cur"))
            return ;;
        -V | --vbr | --quality)
            COMPREPLY=($(compgen -W '0 1 2 3 4 5 6 7 8 9' -- "$cur"))
            return ;;
        -j | --jobs | --threads | --from | --seconds | --title | --artist | --album | --year | --track | --comment)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # Files of the command's kind, and folders to reach them through.
    local -a kinds=($extensions)
    local extension IFS=$'\n'
    COMPREPLY=()
    for extension in "${kinds[@]}"; do
        COMPREPLY+=($(compgen -f -X "!*.${extension}" -- "$cur") $(compgen -f -X "!*.${extension^^}" -- "$cur"))
    done
    COMPREPLY+=($(compgen -d -- "$cur"))
    compopt -o filenames 2>/dev/null
}
complete -F _mp3vantor32_cli mp3vantor32-cli
