/*
 * Prints the command-line help to standard output in a fixed order, adding the slave image targets
 * according to the partition layout that is current at the time of the call.
 */
#include "entry/update_usage.h"

#include <stdio.h>

#include "flash/update_layout.h"

void UPDATE_Usage() {
    printf("Update %s\n", UPDATE_TOOL_VERSION);
    printf("update software of device.\n\n");
    printf("Usage: update PROTOCOL [remote ip/local path] FILE [OPTION]\n\n");
    printf("Usage: update PROTOCOL [remote ip/local path/url] FILE [OPTION]\n\n");
    printf("PROTOCOL:\n");
    printf("        -tftp           load remote file with tftp protocol\n");
    printf("        -ftp            load remote file with  ftp protocol\n");
    printf("        -local          load file from local path\n");
    printf("        -cirrova        load file from cloud\n");
    printf("FILE:\n");
    printf("        all             update uImage, program and webctrl of device\n");
    printf("        uImage          update uImage  of device\n");
    printf("        program         update program of device\n");
    printf("        config          update config of device\n");
    printf("        u-boot          update u-boot  of device\n");
    printf("        activex         update activex and logo of device\n");
    // Without a layout the mask is 0 and no slave line is printed, so the help also works before a
    // layout is known. Each bit is tested on its own: a mask of 0x300 lists slaveuboot and
    // slavekernel but not slaveprogram.
    uint32_t ulMask = g_pstPartLayout ? g_pstPartLayout->ulImageMask : 0;
    if (ulMask & 0x100) printf("        slaveuboot      update slave uboot of device\n");
    if (ulMask & 0x200) printf("        slavekernel     update slave kernel of device\n");
    if (ulMask & 0x400) printf("        slaveprogram    update slave program of device\n");
    printf("OPTION:\n");
    printf("        -username ftp username to be used\n");
    printf("        -password ftp password to be used\n");
    printf("        -reboot   reboot  device after update\n");
    printf("        -wait     not reboot device after update\n");
    printf("        -force    force update and ignore version\n");
    printf("        -path     path of files in tftp or ftp server\n");
    printf("        -help     print help\n");
    // Output to a pipe or file is buffered; flushing hands the text over now, even if the process
    // later ends without the usual stdio cleanup.
    fflush(stdout);
}
