# Sourced by the Python tests' scripts: python_env SANITIZERS CC fills
# python_env_vars with what an interpreter (which is not built with the
# sanitizers) needs in its environment to load a libzlt.so that is; the
# scripts start the interpreter with env "${python_env_vars[@]}". The
# sanitizers' runtimes must come first, so they are preloaded (into the
# interpreter only: the programs carry their own); the interpreter's own
# allocations, which it keeps to its end, are no leaks of the library.
# Returns 1 when the library cannot be loaded that way (ThreadSanitizer).
python_env_vars=()
python_env() {
    local sanitize=$1 cc=${2:-gcc}
    [ -n "$sanitize" ] || return 0
    case ,$sanitize, in *,thread,*) return 1 ;; esac
    local libs=()
    if "$cc" --version 2>/dev/null | head -n 1 | grep -q clang; then
        libs+=("$("$cc" -print-file-name=libclang_rt.asan-x86_64.so)")
    else
        case ,$sanitize, in *,address,*) libs+=("$("$cc" -print-file-name=libasan.so)") ;; esac
        case ,$sanitize, in *,undefined,*) libs+=("$("$cc" -print-file-name=libubsan.so)") ;; esac
        libs+=("$("$cc" -print-file-name=libstdc++.so)")
    fi
    local lib
    for lib in "${libs[@]}"; do
        [ -f "$lib" ] || return 1
    done
    python_env_vars=("LD_PRELOAD=${libs[*]}" "ASAN_OPTIONS=detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}")
}

# python_test_start NAME SANITIZERS CC: the environment above, or the end of
# the test as skipped (77) when there is none; then a scratch folder, $work,
# removed when the script ends.
python_test_start() {
    if ! python_env "$2" "${3:-gcc}"; then
        echo "$1: a library built with '$2' cannot be loaded into the interpreter" >&2
        exit 77
    fi
    export PYTHONDONTWRITEBYTECODE=1
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap 'rm -rf "$work"' EXIT
}
