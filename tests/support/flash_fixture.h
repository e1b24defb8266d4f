#ifndef KLV05_TESTS_SUPPORT_FLASH_FIXTURE_H
#define KLV05_TESTS_SUPPORT_FLASH_FIXTURE_H

#include "pump_events.h"

#include "firmware/QVFirmwareFlash.h"
#include "ledmodule/klv05_session.h"
#include "link/adris_link.h"
#include "serial/Comms.h"
#include "sim/bus.h"
#include "sim/klv05_device.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace klv05::firmware::test {

using namespace std::chrono_literals;
using klv05::test::PumpEventsUntil;
using klv05::test::Slack;

inline constexpr uint8_t kAdres = 1;
inline constexpr uint32_t kFlashStart = 0x08000000;
inline constexpr uint32_t kRecordAt = 0x08007C00;

// Everything the programmer reported, in order.
struct FlashEvents
{
    struct Phase
    {
        TFlashStatus status;
        bool begin;
        bool ok;
        friend bool operator==(const Phase&, const Phase&) = default;
    };
    std::mutex lock;
    std::vector<Phase> phases;
    std::vector<int> progress;
    std::vector<int> speeds;
    int ends = 0;
    TFlashEndStatus status = feOK;
    uint16_t devError = 0xFFFF;
    bool endOnMainThread = false;

    void Attach(TQVFirmwareFlash& flash);
};

// A simulated KLV05 on a pty behind a symlink (so a test can put another pty behind the
// same port), a real port and link on it with the configurator's settings, and the
// programmer set up as the configurator sets it up (the chain's table,
// ledmodule/klv05_session.h). A fixture that needs the whole chain builds it in BuildChain.
class FlashTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // The module's configuration; override to change it before the bus starts.
    virtual sim::Klv05Config ModuleConfig();
    // Puts the devices on the bus (the module by default).
    virtual bool AddDevices();
    // The chain's settings on the module's port (the echo is off: the simulated line does
    // not echo).
    ledmodule::Klv05SessionSettings ChainSettings() const;
    // Builds what the test drives: port (opened), link and programmer of their own.
    virtual void BuildChain();

    // A one-set package (flash from 0x08000000, pages of 256) with one block, prepared,
    // for the module's own identity.
    void MakePackage(const std::vector<uint8_t>& data, uint32_t at = kRecordAt);
    // Execute with waiting from the main thread; the result as OnFlashEnd gave it.
    TFlashEndStatus Program();
    // Points the port's device path at a new pty (after a hang-up).
    void Replug(const QString& pty);

    template<class F>
    void Module(F f)
    {
        ASSERT_TRUE(bus.With<sim::Klv05Device>(kAdres, f));
    }
    std::vector<uint8_t> FlashAt(uint32_t address, std::size_t n);
    // The frames received with command `komenda`.
    std::vector<QByteArray> Frames(uint8_t command) const;
    // The command bytes of every frame, in order.
    std::vector<uint8_t> Commands() const;

    QTemporaryDir dir;
    QString portLink;
    sim::Bus bus;
    std::unique_ptr<serial::TComPort> port;
    std::unique_ptr<klv05::link::TQVAdrIS> link;
    std::unique_ptr<TQVFirmwareFlash> flash;
    FlashEvents events;
    int comNumber = 0;
};

// The configuration record a window would store: 214 bytes, ID 0xA5 first.
std::vector<uint8_t> SampleRecord();


} // namespace klv05::firmware::test

#endif
