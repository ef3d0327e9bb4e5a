#!/bin/sh
# Makes a private certificate authority and server certificates it signed,
# for tests that talk TLS to real peers with certificate checks on.
# usage: make_test_ca.sh DIR [LEAF:name[,name...]]...
#   DIR/ca.crt, DIR/ca.key; per LEAF: DIR/LEAF.crt, DIR/LEAF.key with each
#   name as a DNS (or, for a dotted number, IP) subject alternative name.
set -eu
dir=$1
shift
mkdir -p "$dir"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -keyout "$dir/ca.key" -out "$dir/ca.crt" -subj "/CN=Pell test CA $$" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
for spec in "$@"; do
  leaf=${spec%%:*}
  names=${spec#*:}
  san=""
  for name in $(echo "$names" | tr , ' '); do
    case $name in
      *[!0-9.]*) san="$san,DNS:$name" ;;
      *) san="$san,IP:$name" ;;
    esac
  done
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
    -keyout "$dir/$leaf.key" -out "$dir/$leaf.csr" -subj "/CN=${names%%,*}" 2>/dev/null
  printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "${san#,}" >"$dir/$leaf.ext"
  openssl x509 -req -in "$dir/$leaf.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" -CAcreateserial -days 2 \
    -out "$dir/$leaf.crt" -extfile "$dir/$leaf.ext" 2>/dev/null
  rm -f "$dir/$leaf.csr" "$dir/$leaf.ext"
done
