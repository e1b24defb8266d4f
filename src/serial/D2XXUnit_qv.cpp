// The only place that loads the converter library and holds its function table.

#include "serial/D2XXUnit_qv.h"

#include "serial/d2xx_abi.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace klv05::serial::d2xx {

// One pointer for each library function the program uses. The Library constructor fills it once
// and the wrapper methods then only read it. A null slot means the function was not found, which
// is what Call tests.
struct Library::Table
{
    FT_OpenEx_t OpenEx = nullptr;
    FT_Close_t Close = nullptr;
    FT_SetBaudRate_t SetBaudRate = nullptr;
    FT_SetDataCharacteristics_t SetDataCharacteristics = nullptr;
    FT_SetFlowControl_t SetFlowControl = nullptr;
    // These four share one signature, so the compiler would not notice if two of them were swapped
    // in the lookups or the wrappers.
    FT_ModemLine_t SetDtr = nullptr;
    FT_ModemLine_t ClrDtr = nullptr;
    FT_ModemLine_t SetRts = nullptr;
    FT_ModemLine_t ClrRts = nullptr;
    FT_SetLatencyTimer_t SetLatencyTimer = nullptr;
    FT_SetTimeouts_t SetTimeouts = nullptr;
    FT_SetBitMode_t SetBitMode = nullptr;
    FT_Write_t Write = nullptr;
    FT_Read_t Read = nullptr;
    FT_GetStatus_t GetStatus = nullptr;
    FT_GetModemStatus_t GetModemStatus = nullptr;
    FT_Purge_t Purge = nullptr;
    FT_SetEventNotification_t SetEventNotification = nullptr;
    FT_EE_UASize_t EE_UASize = nullptr;
    FT_EE_UARead_t EE_UARead = nullptr;
    FT_EE_UAWrite_t EE_UAWrite = nullptr;
    FT_CreateDeviceInfoList_t CreateDeviceInfoList = nullptr;
    FT_GetDeviceInfoList_t GetDeviceInfoList = nullptr;
    FT_GetLibraryVersion_t GetLibraryVersion = nullptr;
    FT_GetDriverVersion_t GetDriverVersion = nullptr;
};

namespace {

// A call through a function that was not found answers kLibraryMissing.
template <class Fn, class... Args>
Status Call(Fn fn, Args... args)
{
    // Arguments arrive by value, so results must be passed as pointers. When fn is null nothing
    // writes through them, which is why the wrappers zero their results before the call.
    return fn != nullptr ? fn(args...) : kLibraryMissing;
}

// Fn is deduced from the slot, so the cast follows the slot's declared type. Nothing compares that
// type with the library's real function: the typedefs in d2xx_abi.h have to match it. An unknown
// name gives null.
template <class Fn>
void Find(void* lib, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(::dlsym(lib, name));
}

// Reads a fixed array that may have no terminating zero. With size 16, sixteen non-zero characters
// give all sixteen, while "AB12" followed by a zero gives four.
QString FixedText(const char* text, size_t size)
{
    return QString::fromLocal8Bit(text, static_cast<qsizetype>(::strnlen(text, size)));
}

} // namespace

// The table is created before loading, because the wrappers dereference FTable even when the
// library could not be loaded.
Library::Library(const QString& nameOrPath) : FName(nameOrPath), FTable(std::make_unique<Table>())
{
    const QByteArray file = QFile::encodeName(nameOrPath);
    // RTLD_NOW makes an unresolved symbol inside the library fail here rather than in the middle
    // of a later call. RTLD_LOCAL keeps its symbols out of the lookups of libraries loaded later.
    FLib = ::dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    if (FLib == nullptr) {
        // dlerror hands out the latest error text and clears it, so it is read once, directly
        // after the failed load. The name stands in when there is no text.
        const char* why = ::dlerror();
        FLoadError = why != nullptr ? QString::fromLocal8Bit(why) : nameOrPath;
        return;
    }
    Table& t = *FTable;
    // A name that is not found leaves only its own slot null: Loaded() stays true and the other
    // calls keep working.
    Find(FLib, "FT_OpenEx", t.OpenEx);
    Find(FLib, "FT_Close", t.Close);
    Find(FLib, "FT_SetBaudRate", t.SetBaudRate);
    Find(FLib, "FT_SetDataCharacteristics", t.SetDataCharacteristics);
    Find(FLib, "FT_SetFlowControl", t.SetFlowControl);
    Find(FLib, "FT_SetDtr", t.SetDtr);
    Find(FLib, "FT_ClrDtr", t.ClrDtr);
    Find(FLib, "FT_SetRts", t.SetRts);
    Find(FLib, "FT_ClrRts", t.ClrRts);
    Find(FLib, "FT_SetLatencyTimer", t.SetLatencyTimer);
    Find(FLib, "FT_SetTimeouts", t.SetTimeouts);
    Find(FLib, "FT_SetBitMode", t.SetBitMode);
    Find(FLib, "FT_Write", t.Write);
    Find(FLib, "FT_Read", t.Read);
    Find(FLib, "FT_GetStatus", t.GetStatus);
    Find(FLib, "FT_GetModemStatus", t.GetModemStatus);
    Find(FLib, "FT_Purge", t.Purge);
    Find(FLib, "FT_SetEventNotification", t.SetEventNotification);
    Find(FLib, "FT_EE_UASize", t.EE_UASize);
    Find(FLib, "FT_EE_UARead", t.EE_UARead);
    Find(FLib, "FT_EE_UAWrite", t.EE_UAWrite);
    Find(FLib, "FT_CreateDeviceInfoList", t.CreateDeviceInfoList);
    Find(FLib, "FT_GetDeviceInfoList", t.GetDeviceInfoList);
    Find(FLib, "FT_GetLibraryVersion", t.GetLibraryVersion);
    Find(FLib, "FT_GetDriverVersion", t.GetDriverVersion);
}

// After dlclose the table's pointers and any open handles are unusable, so a port must close its
// handle before it lets go of its shared pointer.
Library::~Library()
{
    if (FLib != nullptr)
        ::dlclose(FLib);
}

Status Library::OpenEx(const QByteArray& serialNumber, Handle& handle) const
{
    // Cleared first, so the caller sees null when the function is missing.
    handle = nullptr;
    // data() detaches the copy, so the library gets writable, zero-terminated bytes and the
    // caller's array stays untouched.
    QByteArray arg = serialNumber; // the library takes a non-const pointer
    return Call(FTable->OpenEx, static_cast<void*>(arg.data()), uint32_t{kFtOpenBySerialNumber},
                &handle);
}

Status Library::Close(Handle h) const { return Call(FTable->Close, h); }

Status Library::SetBaudRate(Handle h, uint32_t baud) const
{
    return Call(FTable->SetBaudRate, h, static_cast<unsigned long>(baud));
}

Status Library::SetDataCharacteristics(Handle h, uint8_t wordLength, uint8_t stopBits,
                                       uint8_t parity) const
{
    return Call(FTable->SetDataCharacteristics, h, static_cast<unsigned char>(wordLength),
                static_cast<unsigned char>(stopBits), static_cast<unsigned char>(parity));
}

Status Library::SetFlowControl(Handle h, uint16_t flow, uint8_t xon, uint8_t xoff) const
{
    return Call(FTable->SetFlowControl, h, static_cast<unsigned short>(flow),
                static_cast<unsigned char>(xon), static_cast<unsigned char>(xoff));
}

Status Library::SetDtr(Handle h) const { return Call(FTable->SetDtr, h); }
Status Library::ClrDtr(Handle h) const { return Call(FTable->ClrDtr, h); }
Status Library::SetRts(Handle h) const { return Call(FTable->SetRts, h); }
Status Library::ClrRts(Handle h) const { return Call(FTable->ClrRts, h); }

Status Library::SetLatencyTimer(Handle h, uint8_t ms) const
{
    return Call(FTable->SetLatencyTimer, h, static_cast<unsigned char>(ms));
}

Status Library::SetTimeouts(Handle h, uint32_t readMs, uint32_t writeMs) const
{
    return Call(FTable->SetTimeouts, h, static_cast<unsigned long>(readMs),
                static_cast<unsigned long>(writeMs));
}

Status Library::SetBitMode(Handle h, uint8_t mask, uint8_t mode) const
{
    return Call(FTable->SetBitMode, h, static_cast<unsigned char>(mask),
                static_cast<unsigned char>(mode));
}

Status Library::Write(Handle h, const void* data, uint32_t count, uint32_t& written) const
{
    written = 0;
    // The const is cast away only to fit the library's signature, which takes a plain void
    // pointer.
    return Call(FTable->Write, h, const_cast<void*>(data), count, &written);
}

Status Library::Read(Handle h, void* data, uint32_t count, uint32_t& read) const
{
    read = 0;
    return Call(FTable->Read, h, data, count, &read);
}

Status Library::GetStatus(Handle h, uint32_t& rxBytes, uint32_t& txBytes, uint32_t& events) const
{
    rxBytes = txBytes = events = 0;
    return Call(FTable->GetStatus, h, &rxBytes, &txBytes, &events);
}

Status Library::GetModemStatus(Handle h, uint32_t& status) const
{
    // The library is given a full unsigned long, which is 64 bits wide on 64-bit Linux. Passing
    // the address of the 32-bit status would leave too little room for a write of that width.
    unsigned long value = 0;
    const Status s = Call(FTable->GetModemStatus, h, &value);
    status = static_cast<uint32_t>(value);
    return s;
}

Status Library::Purge(Handle h, uint32_t mask) const
{
    return Call(FTable->Purge, h, static_cast<unsigned long>(mask));
}

Status Library::SetEventNotification(Handle h, uint32_t mask, void* event) const
{
    return Call(FTable->SetEventNotification, h, mask, event);
}

Status Library::EE_UASize(Handle h, uint32_t& size) const
{
    size = 0;
    return Call(FTable->EE_UASize, h, &size);
}

Status Library::EE_UARead(Handle h, uint8_t* data, uint32_t count, uint32_t& read) const
{
    read = 0;
    return Call(FTable->EE_UARead, h, static_cast<unsigned char*>(data), count, &read);
}

Status Library::EE_UAWrite(Handle h, const uint8_t* data, uint32_t count) const
{
    return Call(FTable->EE_UAWrite, h, const_cast<unsigned char*>(data), count);
}

Status Library::CreateDeviceInfoList(uint32_t& count) const
{
    count = 0;
    return Call(FTable->CreateDeviceInfoList, &count);
}

// Builds the library's list anew and then copies it, so callers need not call CreateDeviceInfoList
// first. The result is empty after a failure.
Status Library::GetDeviceInfoList(std::vector<DeviceInfo>& list) const
{
    list.clear();
    uint32_t count = 0;
    if (const Status s = CreateDeviceInfoList(count); s != kOk)
        return s;
    std::vector<FT_DEVICE_LIST_INFO_NODE> nodes(count);
    if (count == 0)
        return kOk;
    const Status s = Call(FTable->GetDeviceInfoList, nodes.data(), &count);
    if (s != kOk)
        return s;
    // The library may change count in the second call, so the smaller number wins. With three
    // nodes, a count of 2 keeps two, and a count of 5 keeps three instead of adding blank ones.
    nodes.resize(std::min<size_t>(count, nodes.size()));
    for (const FT_DEVICE_LIST_INFO_NODE& n : nodes)
        list.push_back({n.Flags, n.Type, n.ID, n.LocId,
                        FixedText(n.SerialNumber, sizeof n.SerialNumber),
                        FixedText(n.Description, sizeof n.Description)});
    return kOk;
}

Status Library::GetLibraryVersion(uint32_t& version) const
{
    version = 0;
    return Call(FTable->GetLibraryVersion, &version);
}

Status Library::GetDriverVersion(Handle h, uint32_t& version) const
{
    version = 0;
    return Call(FTable->GetDriverVersion, h, &version);
}

// ---- the library in use --------------------------------------------------------------

namespace {

std::mutex gLibraryMutex;
// Null until first needed. Shared ownership keeps a replaced library loaded until its last holder
// releases it.
std::shared_ptr<const Library> gLibrary;

} // namespace

QString DefaultLibraryName()
{
    const QString name = qEnvironmentVariable("KLV05_FTD2XX_LIB");
    // A variable that is set but empty counts as unset.
    return name.isEmpty() ? QString::fromLatin1(kLibraryFile) : name;
}

std::shared_ptr<const Library> CurrentLibrary()
{
    std::lock_guard lock(gLibraryMutex);
    // Loading under the lock makes simultaneous first callers share one load. A Library that
    // failed to load is still a non-null object, so the failure is kept and not retried until
    // UseLibrary.
    if (!gLibrary)
        gLibrary = std::make_shared<const Library>(DefaultLibraryName());
    return gLibrary;
}

void UseLibrary(const QString& nameOrPath)
{
    // Loaded before the lock is taken, so callers of CurrentLibrary do not wait for it and get the
    // old library meanwhile.
    auto library = std::make_shared<const Library>(nameOrPath);
    std::lock_guard lock(gLibraryMutex);
    gLibrary = std::move(library);
}

} // namespace klv05::serial::d2xx
