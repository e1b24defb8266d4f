#ifndef KLV05_SERIAL_D2XXUNIT_QV_H
#define KLV05_SERIAL_D2XXUNIT_QV_H

// The binding to the FTDI D2XX library (libftd2xx.so), loaded by name at run time with its
// functions looked up by name. A missing library or function is not an error here: every
// call through it answers kLibraryMissing (18) without calling anything, so converters
// simply fail to open.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace klv05::serial::d2xx {

using Status = uint32_t;
using Handle = void*;

inline constexpr Status kOk = 0;
inline constexpr Status kLibraryMissing = 18;

// The library's file name, unless the environment variable KLV05_FTD2XX_LIB names another
// file or path.
inline constexpr const char* kLibraryFile = "libftd2xx.so";

struct DeviceInfo
{
    uint32_t Flags = 0; // bit 0: opened elsewhere
    uint32_t Type = 0;
    uint32_t ID = 0;
    uint32_t LocId = 0;
    QString SerialNumber;
    QString Description;
};

class Library
{
public:
    // Loads the library by name or path.
    explicit Library(const QString& nameOrPath);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    bool Loaded() const { return FLib != nullptr; }
    QString Name() const { return FName; }
    // Why loading failed (the loader's text); empty when loaded.
    QString LoadError() const { return FLoadError; }

    Status OpenEx(const QByteArray& serialNumber, Handle& handle) const; // by serial number
    Status Close(Handle h) const;
    Status SetBaudRate(Handle h, uint32_t baud) const;
    Status SetDataCharacteristics(Handle h, uint8_t wordLength, uint8_t stopBits,
                                  uint8_t parity) const;
    Status SetFlowControl(Handle h, uint16_t flow, uint8_t xon, uint8_t xoff) const;
    Status SetDtr(Handle h) const;
    Status ClrDtr(Handle h) const;
    Status SetRts(Handle h) const;
    Status ClrRts(Handle h) const;
    Status SetLatencyTimer(Handle h, uint8_t ms) const;
    Status SetTimeouts(Handle h, uint32_t readMs, uint32_t writeMs) const;
    Status SetBitMode(Handle h, uint8_t mask, uint8_t mode) const;
    Status Write(Handle h, const void* data, uint32_t count, uint32_t& written) const;
    Status Read(Handle h, void* data, uint32_t count, uint32_t& read) const;
    Status GetStatus(Handle h, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& events) const;
    Status GetModemStatus(Handle h, uint32_t& status) const;
    Status Purge(Handle h, uint32_t mask) const;
    // `event` is the notification object the converter port and the library agree on.
    Status SetEventNotification(Handle h, uint32_t mask, void* event) const;
    Status EE_UASize(Handle h, uint32_t& size) const;
    Status EE_UARead(Handle h, uint8_t* data, uint32_t count, uint32_t& read) const;
    Status EE_UAWrite(Handle h, const uint8_t* data, uint32_t count) const;
    Status CreateDeviceInfoList(uint32_t& count) const;
    Status GetDeviceInfoList(std::vector<DeviceInfo>& list) const;
    Status GetLibraryVersion(uint32_t& version) const;
    Status GetDriverVersion(Handle h, uint32_t& version) const;

private:
    struct Table;
    QString FName;
    QString FLoadError;
    void* FLib = nullptr;
    std::unique_ptr<Table> FTable;
};

// The library in use, loaded on first use. A port keeps the library it opened with.
std::shared_ptr<const Library> CurrentLibrary();
// Loads another library for everything that follows (tests point this at their stand-in,
// or at a name that does not exist).
void UseLibrary(const QString& nameOrPath);
// kLibraryFile, or the value of KLV05_FTD2XX_LIB.
QString DefaultLibraryName();

} // namespace klv05::serial::d2xx

#endif
