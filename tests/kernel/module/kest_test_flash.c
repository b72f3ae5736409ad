// SPDX-License-Identifier: GPL-2.0
// Test only: qemu's second pc flash (a CFI chip with 4 KiB sectors) as an
// MTD device with the appliance's 64 KiB erase blocks, its partitions read
// by the kernel's RedBoot parser. The chip still erases 4 KiB at a time; the
// larger block only changes which block the parser reads the FIS directory
// from and lets it tell a big-endian directory by its own entry's size, as
// on the appliance.
#include <linux/io.h>
#include <linux/module.h>
#include <linux/mtd/map.h>
#include <linux/mtd/mtd.h>

static unsigned long base;
module_param(base, ulong, 0444);
MODULE_PARM_DESC(base, "physical address of the flash");
static unsigned long size;
module_param(size, ulong, 0444);
MODULE_PARM_DESC(size, "bytes of the flash");
static unsigned int erasesize = 0x10000;
module_param(erasesize, uint, 0444);
MODULE_PARM_DESC(erasesize, "erase block the device reports (a multiple of the chip's)");
static bool parse = true;
module_param(parse, bool, 0444);
MODULE_PARM_DESC(parse, "read the partitions from the RedBoot FIS directory");

static struct map_info map = {.name = "kest-test-flash", .bankwidth = 1};
static struct mtd_info *mtd;

static int __init kest_test_flash_init(void)
{
	static const char *const probes[] = {"RedBoot", NULL};
	int err;

	if (!base || !size)
		return -EINVAL;
	map.phys = base;
	map.size = size;
	map.virt = ioremap(base, size);
	if (!map.virt)
		return -ENOMEM;
	simple_map_init(&map);
	mtd = do_map_probe("cfi_probe", &map);
	if (!mtd) {
		iounmap(map.virt);
		return -ENXIO;
	}
	mtd->owner = THIS_MODULE;
	if (erasesize > mtd->erasesize && erasesize % mtd->erasesize == 0 && size % erasesize == 0)
		mtd->erasesize = erasesize;
	err = mtd_device_parse_register(mtd, parse ? probes : NULL, NULL, NULL, 0);
	if (err) {
		map_destroy(mtd);
		iounmap(map.virt);
	}
	return err;
}

static void __exit kest_test_flash_exit(void)
{
	mtd_device_unregister(mtd);
	map_destroy(mtd);
	iounmap(map.virt);
}

module_init(kest_test_flash_init);
module_exit(kest_test_flash_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("qemu pc flash as a CFI MTD device with RedBoot partitions (test only)");
