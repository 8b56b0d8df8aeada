# Shared by the OVMF runners (sourced): the boot disk and the fail-fast watch.

# ovmf_prepare WORKDIR OVMF_VARS APP: a fresh WORKDIR with a copy of the
# variable store, a FAT disk without partitions whose default boot program
# (\EFI\BOOT\BOOTX64.EFI) is APP, and empty serial and debug-console logs.
ovmf_prepare() {
  local work=$1 vars=$2 app=$3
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
}

# ovmf_watch PID WORKDIR START LIMIT: waits while PID runs; sets `verdict`
# at the first exception or assertion the firmware prints on the serial
# console, or when LIMIT seconds have passed since START.
ovmf_watch() {
  local pid=$1 work=$2 start=$3 limit=$4
  verdict=""
  while kill -0 "$pid" 2>/dev/null; do
    if grep -qaE 'X64 Exception|!!!!' "$work/serial.log"; then
      verdict="the firmware reported an exception"
      return
    fi
    if (( $(date +%s) - start >= limit )); then
      verdict="timed out after $limit s (the application never ended the machine)"
      return
    fi
    sleep 0.2
  done
}

# ovmf_report_fast_failure WORKDIR: what the serial console said about it.
ovmf_report_fast_failure() {
  echo "FAILED FAST: $verdict; the serial console said:" >&2
  grep -aE -A12 'X64 Exception|!!!!' "$1/serial.log" | head -40 >&2
}
