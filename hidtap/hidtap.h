/* libhidtap: finds one USB HID device by its vendor, product and version numbers and reads its
   6-byte input reports one at a time. C interface; the library exports these four names only. */
#ifndef HIDTAP_H
#define HIDTAP_H

#include <stdint.h>

#if defined(__GNUC__)
#define HIDTAP_EXPORT __attribute__((visibility("default")))
#else
#define HIDTAP_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Filled by ReadHID from one input report in its numbered form (byte 0 the report identifier,
   0 for a device without Report IDs, which is not passed on). Byte offsets 0-3: report bytes 1-4
   as a little-endian 32-bit value; offset 4: report byte 5. Only these five bytes are written. */
typedef struct HidReadRecord {
    uint32_t reportBytes1To4;
    uint8_t reportByte5;
} HidReadRecord;

/* The first present device whose vendor, product and version numbers equal the low 16 bits of
   the arguments, opened for reading; null when none matches. Close it with CloseHID. */
HIDTAP_EXPORT void* OpenHID(uint32_t vendor, uint32_t product, uint32_t version);

/* Closes a handle from OpenHID: non-zero on success, 0 for null or a handle not open. */
HIDTAP_EXPORT int CloseHID(void* device);

/* Reads one input report into the record, waiting until one arrives, StopRead is called or the
   handle is closed by another thread: 1 when a report was read and copied, 0 otherwise. A report
   that is there at once is read even after StopRead. */
HIDTAP_EXPORT int ReadHID(void* device, HidReadRecord* record);

/* Ends a waiting ReadHID (from any thread) and every later one that has to wait, until the
   library is unloaded. Non-zero on success. */
HIDTAP_EXPORT int StopRead(void);

#ifdef __cplusplus
}
#endif

#endif
