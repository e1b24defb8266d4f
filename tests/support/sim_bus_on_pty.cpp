/*
 * Takes a test from a simulated bus to an open port: the bus is started and yields a device path,
 * the path is mapped to a COM number, and the port is opened by that number, in this order. The
 * simulated module's flash is read straight from its memory, not over the line.
 */
#include "com_number.h"
#include "sim_bus_on_pty.h"
#include "sim_flash.h"

#include "serial/port_map.h"
#include "sim/klv05_device.h"

#include <gtest/gtest.h>

#include <atomic>

namespace klv05::test {

int MapComNumber(const QString& device)
{
    // Counts up from 100 without reuse, so two devices mapped in one run do not share a number.
    static std::atomic<int> next{100};
    const int number = next++;
    auto& map = serial::TComPortMap::Global();
    // Appended to the overrides already present, so earlier mappings stay: the first call adds
    // ",100=" and the device path.
    map.SetOverrides(map.Overrides() + QStringLiteral(",%1=%2").arg(number).arg(device));
    return number;
}

QString ComPortData(int number)
{
    return QStringLiteral("COM;%1").arg(number);
}

QString StartOnPty(sim::Bus& bus)
{
    sim::SimError error = sim::SimError::Ok;
    QString detail;
    const QString pty = bus.Start(&error, &detail);
    EXPECT_FALSE(pty.isEmpty()) << sim::toString(error).toStdString() << " " << detail.toStdString();
    return pty;
}

std::unique_ptr<serial::TComPort> OpenComPort(int number)
{
    auto port = std::make_unique<serial::TComPort>();
    port->SetPortData(ComPortData(number));
    port->SetAutoReconnect(false);
    port->Open();
    EXPECT_TRUE(port->Connected()) << port->LastErrTekst().toStdString();
    return port;
}

std::vector<uint8_t> ReadSimFlash(sim::Bus& bus, uint8_t busAddress, uint32_t address, std::size_t n)
{
    std::vector<uint8_t> out;
    const bool found = bus.With<sim::Klv05Device>(busAddress, [&](sim::Klv05Device& d) { out = ReadSimFlash(d, address, n); });
    EXPECT_TRUE(found) << "no simulated KLV05 at address " << int(busAddress);
    return out;
}

std::vector<uint8_t> ReadSimFlash(const sim::Klv05Device& module, uint32_t address, std::size_t n)
{
    const auto& image = module.Bootloader().Flash();
    // Addresses are absolute: with a flash base of 0x1000, address 0x1010 is offset 16. The caller
    // keeps the whole range inside the image.
    const auto at = image.begin() + (address - module.Bootloader().FlashBase());
    return std::vector<uint8_t>(at, at + static_cast<std::ptrdiff_t>(n));
}

} // namespace klv05::test
