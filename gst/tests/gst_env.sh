# Sourced by the plugin's test scripts.
# gst_test_env BUILD_DIR DATA_DIR [SANITIZERS]: GStreamer finds the build
# tree's plugin, keeps its registry in DATA_DIR (never in the user's cache)
# and scans plugins in-process (the scanner program is not built with the
# sanitizers the plugin may have been built with).
# gst_tool CMD...: runs one of GStreamer's programs; with sanitizers their
# runtimes are loaded first, as the plugin needs them.
gst_test_env() {
    export GST_PLUGIN_PATH="$1/gst"
    export GST_REGISTRY="$2/registry.bin"
    export GST_REGISTRY_FORK=no
    unset GST_PLUGIN_PATH_1_0 GST_REGISTRY_1_0 GST_REGISTRY_UPDATE
    gst_preload=
    if [ -n "${3:-}" ]; then
        local s lib
        for s in ${3//,/ }; do
            case $s in
                address) lib=libasan.so ;;
                undefined) lib=libubsan.so ;;
                *) continue ;;
            esac
            gst_preload="$gst_preload${gst_preload:+:}$(gcc -print-file-name=$lib)"
        done
        # GStreamer's programs keep allocations to the end of the process.
        export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    fi
}

gst_tool() {
    LD_PRELOAD="$gst_preload" "$@"
}
