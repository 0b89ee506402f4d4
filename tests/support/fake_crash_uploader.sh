#!/bin/sh
# Stands in for the crash-report upload program in tests: writes its
# arguments, one a line, to the file named by TMS_FAKE_UPLOADER_OUTPUT.
out="${TMS_FAKE_UPLOADER_OUTPUT:?}"
printf '%s\n' "$@" > "$out.tmp" && mv "$out.tmp" "$out"
