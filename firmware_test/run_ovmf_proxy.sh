#!/usr/bin/env bash
# Boots UEFI firmware (OVMF) in QEMU with software emulation and the
# simulated display controller as QEMU's PCI proxy device: the remote device
# process REMOTE (tools/qemu_remote) serves the controller's models as
# SCENARIO describes them and starts QEMU; QEMU serves ROM as the device's
# option ROM and boots the check application APP from a FAT disk, with no
# other display device (-vga none). The firmware loads the driver from the
# ROM; the application checks it and ends QEMU through the exit device; the
# remote then writes its snapshots under WORKDIR/out.
#   run_ovmf_proxy.sh QEMU OVMF_CODE OVMF_VARS ROM APP REMOTE SCENARIO WORKDIR [TIMEOUT_SECONDS]
# Fails fast: at the first "X64 Exception" or "!!!!" line the firmware
# prints on the serial console (an exception in the driver or a firmware
# assertion), or after TIMEOUT_SECONDS. Exit status 0 when the application
# printed its result line (pass or not: the caller judges the output).
set -uo pipefail
qemu=$1 code=$2 vars=$3 rom=$4 app=$5 remote=$6 scenario=$7 work=$8 limit=${9:-150}
for f in "$code" "$vars" "$rom" "$app" "$remote" "$scenario"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
. "$(dirname "$0")/ovmf_run_lib.sh"
ovmf_prepare "$work" "$vars" "$app"

start=$(date +%s)
# The remote and QEMU run in a process group of their own, so that a fast
# failure ends both.
setsid "$remote" "$scenario" --rom "$(realpath "$rom")" --out "$work/out" -- \
  "$qemu" -machine pc,memory-backend=mem -object memory-backend-memfd,id=mem,size=256M,share=on -m 256 \
  -accel tcg -nodefaults -vga none -display none -no-reboot \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -device "x-pci-proxy-dev,fd=@FD@,romfile=$(realpath "$rom")" \
  -drive if=ide,format=raw,file="$work/disk.img" \
  -debugcon file:"$work/debugcon.log" -global isa-debugcon.iobase=0xe9 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -serial file:"$work/serial.log" </dev/null >"$work/remote.log" 2>&1 &
group=$!
ovmf_watch "$group" "$work" "$start" "$limit"
if [ -n "$verdict" ]; then
  kill -TERM -- "-$group" 2>/dev/null
  sleep 1
  kill -KILL -- "-$group" 2>/dev/null
fi
wait "$group" 2>/dev/null
status=$?
end=$(date +%s)
cat "$work/debugcon.log"
echo "remote and QEMU ended with status $status after $((end - start)) s"
if [ -n "$verdict" ]; then
  ovmf_report_fast_failure "$work"
  exit 1
fi
# The application writes 0 (pass) or 1 (fail) to the exit device: QEMU exits 1 or 3.
case $status in
  1|3) grep -q "^RESULT " "$work/debugcon.log" && exit 0; echo "no result line" >&2; exit 1 ;;
  *) echo "the remote or QEMU ended unexpectedly:" >&2; tail -5 "$work/remote.log" >&2; exit 1 ;;
esac
