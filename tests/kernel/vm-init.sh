#!/bin/busybox sh
# /init of the kernel test's virtual machine: loads the MTD drivers one case
# at a time and runs kernel_flash_test on what they make. The host's
# scripts/kernel-test writes /plan.sh, a list of the calls below, and reads
# the results from the serial console up to the line "kernel-test: done".
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
exec 2>&1

# load NAME [PARAMETERS...]: the module and, first, what it needs
# (/modules/NAME.deps, in load order, made from the kernel's modules.dep).
load() {
  name=$1; shift
  if [ -f "/modules/$name.deps" ]; then
    for dependency in $(cat "/modules/$name.deps"); do
      grep -q "^$(basename "$dependency" .ko | tr - _) " /proc/modules || insmod "/modules/$dependency" ||
        echo "FAIL - load: $dependency"
    done
  fi
  insmod "/modules/$name.ko" "$@" || echo "FAIL - load: $name $*"
}

# unload NAME...: in the order given.
unload() { for name in "$@"; do rmmod "$name" || echo "FAIL - unload: $name"; done; }

# mtd_named NAME: the /dev node of the MTD device of that name.
mtd_named() {
  device=$(grep "\"$1\"\$" /proc/mtd | cut -d: -f1 | head -n 1)
  [ -n "$device" ] && echo "/dev/$device"
}

# newest_mtd: the /dev node of the MTD device made last.
newest_mtd() { echo "/dev/$(tail -n 1 /proc/mtd | cut -d: -f1)"; }

device() { /kernel_flash_test device "$@"; }
fis() { /kernel_flash_test fis "$@"; }
unparsed() { /kernel_flash_test unparsed "$@"; }

echo "kernel-test: $(uname -r) up"
. /plan.sh
echo "kernel-test: done"
sync
poweroff -f
