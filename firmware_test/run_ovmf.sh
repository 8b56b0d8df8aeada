#!/usr/bin/env bash
# Boots UEFI firmware (OVMF) in QEMU with software emulation, an emulated PCI
# display controller whose option ROM is ROM, and a FAT disk whose default
# boot program is the check application APP. The firmware loads the driver
# from the ROM by itself; the application checks it and ends QEMU through the
# exit device. Exit status 0 when every check passed.
#   run_ovmf.sh QEMU OVMF_CODE OVMF_VARS ROM APP WORKDIR [TIMEOUT_SECONDS]
set -euo pipefail
qemu=$1 code=$2 vars=$3 rom=$4 app=$5 work=$6 limit=${7:-240}
for f in "$code" "$vars" "$rom" "$app"; do
  [ -f "$f" ] || { echo "missing: $f" >&2; exit 2; }
done
command -v mformat >/dev/null && command -v mcopy >/dev/null || { echo "mtools missing" >&2; exit 2; }

rm -rf "$work"
mkdir -p "$work"
cp "$vars" "$work/vars.fd"
# A FAT disk without partitions; firmware boots \EFI\BOOT\BOOTX64.EFI from it.
dd if=/dev/zero of="$work/disk.img" bs=1M count=8 status=none
mformat -i "$work/disk.img" ::
mmd -i "$work/disk.img" ::/EFI ::/EFI/BOOT
mcopy -i "$work/disk.img" "$app" ::/EFI/BOOT/BOOTX64.EFI


start=$(date +%s)
set +e
timeout --foreground "$limit" "$qemu" -machine pc -accel tcg -m 256 -nodefaults -display none -no-reboot \
  -drive if=pflash,format=raw,unit=0,readonly=on,file="$code" \
  -drive if=pflash,format=raw,unit=1,file="$work/vars.fd" \
  -device VGA,romfile="$(realpath "$rom")" \
  -drive if=ide,format=raw,file="$work/disk.img" \
  -debugcon file:"$work/debugcon.log" -global isa-debugcon.iobase=0xe9 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -serial file:"$work/serial.log" </dev/null
status=$?
set -e
end=$(date +%s)
cat "$work/debugcon.log" 2>/dev/null || true
echo "qemu exit status $status after $((end - start)) s"
# The application writes 0 (pass) or 1 (fail) to the exit device: QEMU exits 1 or 3.
case $status in
  1) grep -q "^RESULT PASS" "$work/debugcon.log" && exit 0; echo "no passing result line" >&2; exit 1 ;;
  3) echo "the check application reported failures" >&2; exit 1 ;;
  124) echo "timed out after $limit s (the application never ended the machine)" >&2; exit 1 ;;
  *) echo "QEMU ended unexpectedly" >&2; exit 1 ;;
esac
