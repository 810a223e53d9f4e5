/*
 * Holds the name table; its order must follow UPDATE_IMAGE_TYPE_E, so index 2 is Uboot.bin.
 */
#include "package/update_image.h"

const char* const g_apszImageName[UPDATE_IMAGE_NUM] = {
    "uImage.bin",     "Program.bin",     "Uboot.bin",        "Config.bin",
    "Bootlog.bin",    "Activex.bin",     "Update.bin",       "Oem.bin",
    "SlaveUboot.bin", "SlaveKernel.bin", "SlaveProgram.bin", "TvConfig.bin",
};
