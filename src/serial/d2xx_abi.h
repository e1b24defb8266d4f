#ifndef KLV05_SERIAL_D2XX_ABI_H
#define KLV05_SERIAL_D2XX_ABI_H

// Backend-private: the converter library's calls as this program uses them, written down
// once for the binding (D2XXUnit_qv.cpp) and for the test library that stands in for the
// converter (tests/serial/fake_ftd2xx). Plain C types only.
//
// Types: a status comes back as 32 bits; values the library takes as "long" go in as
// unsigned long; counts are 32-bit; a modem status is received in a zeroed unsigned long.

#include <pthread.h>
#include <stdint.h>

extern "C" {

typedef void* FT_HANDLE;
typedef uint32_t FT_STATUS;

// ---- values the port relies on ----
enum : FT_STATUS {
    kFtOk = 0,
    kFtInvalidHandle = 1,
    kFtDeviceNotFound = 2,
    kFtDeviceNotOpened = 3,
    kFtIoError = 4,
    kFtInvalidParameter = 6,
    kFtLibraryMissing = 18, // every call through a missing library or function
};
enum : uint32_t { kFtOpenBySerialNumber = 1 };
enum : unsigned char { kFtStopBits1 = 0, kFtStopBits2 = 2 };
enum : unsigned short { kFtFlowNone = 0x0000, kFtFlowRtsCts = 0x0100, kFtFlowXonXoff = 0x0400 };
enum : unsigned char { kFtXon = 0x11, kFtXoff = 0x13 };
enum : unsigned long { kFtPurgeRx = 1, kFtPurgeTx = 2 };
enum : uint32_t { kFtEventRxChar = 1, kFtEventModemStatus = 2 };
enum : unsigned long { kFtModemCts = 0x10, kFtModemDsr = 0x20 };

// The event object given to FT_SetEventNotification. The library signals it by setting
// iVar under eMutex and signalling eCondVar; the waiter clears iVar.
struct FT_EVENT_HANDLE
{
    pthread_cond_t eCondVar;
    pthread_mutex_t eMutex;
    int iVar;
};

// One entry of the library's device list.
struct FT_DEVICE_LIST_INFO_NODE
{
    uint32_t Flags; // bit 0: opened elsewhere
    uint32_t Type;
    uint32_t ID;
    uint32_t LocId;
    char SerialNumber[16];
    char Description[64];
    FT_HANDLE ftHandle;
};

// ---- the calls ----
typedef FT_STATUS (*FT_OpenEx_t)(void* arg, uint32_t flags, FT_HANDLE* handle);
typedef FT_STATUS (*FT_Close_t)(FT_HANDLE handle);
typedef FT_STATUS (*FT_SetBaudRate_t)(FT_HANDLE handle, unsigned long baud);
typedef FT_STATUS (*FT_SetDataCharacteristics_t)(FT_HANDLE handle, unsigned char wordLength,
                                                 unsigned char stopBits, unsigned char parity);
typedef FT_STATUS (*FT_SetFlowControl_t)(FT_HANDLE handle, unsigned short flow,
                                         unsigned char xon, unsigned char xoff);
typedef FT_STATUS (*FT_ModemLine_t)(FT_HANDLE handle); // FT_SetDtr, FT_ClrDtr, FT_SetRts, FT_ClrRts
typedef FT_STATUS (*FT_SetLatencyTimer_t)(FT_HANDLE handle, unsigned char ms);
typedef FT_STATUS (*FT_SetTimeouts_t)(FT_HANDLE handle, unsigned long readMs,
                                      unsigned long writeMs);
typedef FT_STATUS (*FT_SetBitMode_t)(FT_HANDLE handle, unsigned char mask, unsigned char mode);
typedef FT_STATUS (*FT_Write_t)(FT_HANDLE handle, void* buffer, uint32_t count,
                                uint32_t* written);
typedef FT_STATUS (*FT_Read_t)(FT_HANDLE handle, void* buffer, uint32_t count, uint32_t* read);
typedef FT_STATUS (*FT_GetStatus_t)(FT_HANDLE handle, uint32_t* rxBytes, uint32_t* txBytes,
                                    uint32_t* events);
typedef FT_STATUS (*FT_GetModemStatus_t)(FT_HANDLE handle, unsigned long* status);
typedef FT_STATUS (*FT_Purge_t)(FT_HANDLE handle, unsigned long mask);
typedef FT_STATUS (*FT_SetEventNotification_t)(FT_HANDLE handle, uint32_t mask, void* event);
typedef FT_STATUS (*FT_EE_UASize_t)(FT_HANDLE handle, uint32_t* size);
typedef FT_STATUS (*FT_EE_UARead_t)(FT_HANDLE handle, unsigned char* data, uint32_t count,
                                    uint32_t* read);
typedef FT_STATUS (*FT_EE_UAWrite_t)(FT_HANDLE handle, unsigned char* data, uint32_t count);
typedef FT_STATUS (*FT_CreateDeviceInfoList_t)(uint32_t* count);
typedef FT_STATUS (*FT_GetDeviceInfoList_t)(FT_DEVICE_LIST_INFO_NODE* list, uint32_t* count);
typedef FT_STATUS (*FT_GetLibraryVersion_t)(uint32_t* version);
typedef FT_STATUS (*FT_GetDriverVersion_t)(FT_HANDLE handle, uint32_t* version);

} // extern "C"

#endif
