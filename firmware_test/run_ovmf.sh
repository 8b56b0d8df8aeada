#!/usr/bin/env bash
# Boots UEFI firmware (OVMF) in QEMU with software emulation, an emulated PCI
# display controller whose option ROM is ROM, and a FAT disk whose default
# boot program is the check application APP. The firmware loads the driver
# from the ROM by itself; the application checks it and ends QEMU through the
# exit device. Exit status 0 when every check passed. Fails fast at the
# first "X64 Exception" or "!!!!" line on the serial console, or after
# TIMEOUT_SECONDS.
#   run_ovmf.sh QEMU OVMF_CODE OVMF_VARS ROM APP WORKDIR [TIMEOUT_SECONDS]
set -uo pipefail
qemu=$1 code=$2 vars=$3 rom=$4 app=$5 work=$6 limit=${7:-240}
for f in "$code" "$vars" "$rom" "$app"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
. "$(dirname "$0")/ovmf_run_lib.sh"
ovmf_prepare "$work" "$vars" "$app"

start=$(date +%s)
"$qemu" -machine pc -accel tcg -m 256 -nodefaults -display none -no-reboot \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -device VGA,romfile="$(realpath "$rom")" \
  -drive if=ide,format=raw,file="$work/disk.img" \
  -debugcon file:"$work/debugcon.log" -global isa-debugcon.iobase=0xe9 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -serial file:"$work/serial.log" </dev/null &
pid=$!
ovmf_watch "$pid" "$work" "$start" "$limit"
[ -n "$verdict" ] && kill -KILL "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
status=$?
end=$(date +%s)
cat "$work/debugcon.log" 2>/dev/null || true
echo "qemu exit status $status after $((end - start)) s"
if [ -n "$verdict" ]; then
  ovmf_report_fast_failure "$work"
  exit 1
fi
# The application writes 0 (pass) or 1 (fail) to the exit device: QEMU exits 1 or 3.
case $status in
  1) grep -q "^RESULT PASS" "$work/debugcon.log" && exit 0; echo "no passing result line" >&2; exit 1 ;;
  3) echo "the check application reported failures" >&2; exit 1 ;;
  *) echo "QEMU ended unexpectedly" >&2; exit 1 ;;
esac
