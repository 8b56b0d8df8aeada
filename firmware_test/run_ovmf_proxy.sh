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
command -v mformat >/dev/null && command -v mcopy >/dev/null || { echo "mtools missing" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
cp "$vars" "$work/vars.fd"
dd if=/dev/zero of="$work/disk.img" bs=1M count=8 status=none
mformat -i "$work/disk.img" ::
mmd -i "$work/disk.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/disk.img" "$app" ::/EFI/BOOT/BOOTX64.EFI
: >"$work/serial.log"
: >"$work/debugcon.log"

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
verdict=""
while kill -0 "$group" 2>/dev/null; do
  if grep -qaE 'X64 Exception|!!!!' "$work/serial.log"; then
    verdict="the firmware reported an exception"
    break
  fi
  if (( $(date +%s) - start >= limit )); then
    verdict="timed out after $limit s"
    break
  fi
  sleep 0.2
done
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
  echo "FAILED FAST: $verdict; the serial console said:" >&2
  grep -aE -A12 'X64 Exception|!!!!' "$work/serial.log" | head -40 >&2
  exit 1
fi
# The application writes 0 (pass) or 1 (fail) to the exit device: QEMU exits 1 or 3.
case $status in
  1|3) grep -q "^RESULT " "$work/debugcon.log" && exit 0; echo "no result line" >&2; exit 1 ;;
  *) echo "the remote or QEMU ended unexpectedly:" >&2; tail -5 "$work/remote.log" >&2; exit 1 ;;
esac
