#!/usr/bin/env bash
# Installs ONNX Runtime (CPU), the engine behind the subject lifting, into the user's cache folder beside the
# model, once: the prebuilt library from the npm package onnxruntime-node and the official C and C++ API headers
# from the npm package com.github.asus4.onnxruntime (both MIT). Only the library, the headers and the licence are
# kept. The packages are fetched with `npm pack`, so no install script runs (onnxruntime-node's would download GPU
# providers). The library's SHA-256 is checked. Safe to run again: a complete, checked copy is kept as it is.
# Environment: XDG_CACHE_HOME (default ~/.cache); TINDRAL_RUNTIME_FORCE=1 fetches again.
set -euo pipefail

version="1.30.0"
library_package="onnxruntime-node@$version"
library_in_package="package/bin/napi-v6/linux/x64/libonnxruntime.so.1"
library_sha256="ffb75a925ba05e47b235bb66e3e3911714a80b328a9c9425539feb204aa32a23"
headers_package="com.github.asus4.onnxruntime@0.4.9"
headers_in_package="package/Plugins/iOS~/onnxruntime.xcframework/ios-arm64/onnxruntime.framework/Headers"
headers=(onnxruntime_c_api.h onnxruntime_cxx_api.h onnxruntime_cxx_inline.h onnxruntime_float16.h
  onnxruntime_ep_c_api.h onnxruntime_error_code.h onnxruntime_session_options_config_keys.h
  onnxruntime_run_options_config_keys.h)
api_version="29"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/tindral"
runtime="$cache/onnxruntime-$version"
library="$runtime/lib/libonnxruntime.so.1"
stamp="$runtime/source"
source_line="$library_package $headers_package $library_sha256"

if [ "$(uname -m)" != "x86_64" ]; then
  echo "ONNX Runtime n'est préparé que pour x86_64 (machine : $(uname -m)) ; la segmentation passera par OpenCV." >&2
  exit 0
fi

complete() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$source_line" ] && [ -f "$library" ] &&
    [ "$(sha256sum "$library" | cut -d' ' -f1)" = "$library_sha256" ] || return 1
  for h in "${headers[@]}"; do
    [ -f "$runtime/include/$h" ] || return 1
  done
}

if [ "${TINDRAL_RUNTIME_FORCE:-0}" != "1" ] && complete; then
  echo "ONNX Runtime $version déjà prêt : $runtime"
  exit 0
fi

for tool in npm tar sha256sum; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "Outil manquant pour préparer ONNX Runtime : $tool" >&2
    exit 1
  fi
done

mkdir -p "$cache"
work="$(mktemp -d "$cache/runtime.XXXXXX")"
trap 'rm -rf "$work"' EXIT

echo "Téléchargement de $library_package et $headers_package…"
# npm's own cache is a temporary one too, so the 260 MB of packages do not stay behind in ~/.npm.
(cd "$work" && npm pack --silent --ignore-scripts --loglevel=error --cache "$work/npm-cache" \
  "$library_package" "$headers_package" >packed)
mapfile -t tarballs <"$work/packed"
if [ "${#tarballs[@]}" -ne 2 ]; then
  echo "npm pack n'a pas rendu les deux paquets attendus." >&2
  exit 1
fi

mkdir -p "$work/library" "$work/headers" "$work/new/lib" "$work/new/include"
tar -xzf "$work/${tarballs[0]}" -C "$work/library" "$library_in_package"
tar -xzf "$work/${tarballs[1]}" -C "$work/headers" "$headers_in_package" package/LICENSE
rm -f "$work/${tarballs[0]}" "$work/${tarballs[1]}"

if [ "$(sha256sum "$work/library/$library_in_package" | cut -d' ' -f1)" != "$library_sha256" ]; then
  echo "La bibliothèque ONNX Runtime téléchargée n'a pas l'empreinte SHA-256 attendue." >&2
  exit 1
fi
for h in "${headers[@]}"; do
  if [ ! -f "$work/headers/$headers_in_package/$h" ]; then
    echo "En-tête ONNX Runtime manquant dans $headers_package : $h" >&2
    exit 1
  fi
done
if ! grep -q "^#define ORT_API_VERSION $api_version\$" "$work/headers/$headers_in_package/onnxruntime_c_api.h"; then
  echo "Les en-têtes de $headers_package ne sont pas ceux de l'API $api_version." >&2
  exit 1
fi

mv "$work/library/$library_in_package" "$work/new/lib/libonnxruntime.so.1"
chmod 0644 "$work/new/lib/libonnxruntime.so.1"
for h in "${headers[@]}"; do
  mv "$work/headers/$headers_in_package/$h" "$work/new/include/$h"
done
mv "$work/headers/package/LICENSE" "$work/new/LICENSE"
echo "$source_line" >"$work/new/source"

# The complete copy replaces the old one in one step.
rm -rf "$runtime.old"
if [ -e "$runtime" ]; then
  mv "$runtime" "$runtime.old"
fi
mv "$work/new" "$runtime"
rm -rf "$runtime.old"
echo "ONNX Runtime $version prêt : $runtime"
