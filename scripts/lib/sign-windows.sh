#!/usr/bin/env bash
# Signs one Windows binary in place with Authenticode (osslsigncode), SHA-256:
#   sign-windows.sh FILE
# ULVEX_SIGN_CERT   the certificate (PEM or DER; a chain may follow it)
# ULVEX_SIGN_KEY    its private key (PEM or DER)
# ULVEX_SIGN_PASSWORD_FILE  (optional) a file holding the key's password
# ULVEX_SIGN_TIMESTAMP_URL  (optional) an RFC 3161 time-stamp server, so the
#                   signature outlives the certificate
set -euo pipefail
file="${1:?usage: $0 FILE}"
: "${ULVEX_SIGN_CERT:?no certificate (ULVEX_SIGN_CERT)}" "${ULVEX_SIGN_KEY:?no key (ULVEX_SIGN_KEY)}"
args=(sign -certs "$ULVEX_SIGN_CERT" -key "$ULVEX_SIGN_KEY" -h sha256 -n "Ulvex Analyzer backend")
[ -z "${ULVEX_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$ULVEX_SIGN_PASSWORD_FILE")
[ -z "${ULVEX_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$ULVEX_SIGN_TIMESTAMP_URL")
tmp="$file.signing"
rm -f "$tmp"
if ! out="$(osslsigncode "${args[@]}" -in "$file" -out "$tmp" 2>&1)"; then
    rm -f "$tmp"
    echo "sign-windows: signing $file failed: $out" >&2
    exit 1
fi
mv "$tmp" "$file"
