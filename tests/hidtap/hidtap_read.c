/* Prints what ReadHID copies from the device with the given numbers, one line per record, until
   a read returns 0; "stop" on standard input (or its end) calls StopRead from a second thread.
     hidtap_read VENDOR PRODUCT VERSION      (numbers in C notation, e.g. 0x1234)
   Exit 0 after a stop, 3 when no device matches, 2 on bad arguments. */
#include "hidtap/hidtap.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void* watchInput(void* unused)
{
    char line[64];
    (void)unused;
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "stop", 4) == 0)
            break;
    }
    printf("stop %d\n", StopRead() != 0);
    fflush(stdout);
    return NULL;
}

static int number(const char* text, uint32_t* value)
{
    char* end = NULL;
    unsigned long v = strtoul(text, &end, 0);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return 0;
    *value = (uint32_t)v;
    return 1;
}

int main(int argc, char** argv)
{
    uint32_t vendor, product, version;
    if (argc != 4 || !number(argv[1], &vendor) || !number(argv[2], &product) || !number(argv[3], &version)) {
        fprintf(stderr, "usage: hidtap_read VENDOR PRODUCT VERSION\n");
        return 2;
    }
    void* device = OpenHID(vendor, product, version);
    if (!device) {
        printf("no device\n");
        return 3;
    }
    printf("opened\n");
    fflush(stdout);
    pthread_t watcher;
    if (pthread_create(&watcher, NULL, watchInput, NULL) != 0) {
        CloseHID(device);
        return 1;
    }
    HidReadRecord record;
    for (;;) {
        memset(&record, 0, sizeof record);
        if (!ReadHID(device, &record))
            break;
        printf("record %08x %02x\n", (unsigned)record.reportBytes1To4, (unsigned)record.reportByte5);
        fflush(stdout);
    }
    printf("read ended\n");
    fflush(stdout);
    pthread_join(watcher, NULL);
    printf("closed %d\n", CloseHID(device) != 0);
    return 0;
}
