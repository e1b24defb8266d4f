/*
 * Checks that InstallWindowHooks sets the window callbacks of the storage, serial, link and
 * busmaster layers, apart from those listed as left empty. The static assertions, the table in
 * EveryHook and the set kLeftEmpty work together: the first guard the hook counts, the second
 * reads the installed state by name, the third says which result to expect. The tests that check
 * this state first put it into a known condition, all empty or all filled, then call
 * InstallWindowHooks and read the table. The installed hooks are shared by the whole process, so
 * the fixture installs the program's own again after each test.
 */
#include "busmaster/window_hooks.h"
#include "link/window_hooks.h"
#include "serial/window_hooks.h"
#include "storage/window_hooks.h"
#include "ui/window_hooks.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace klv05::ui {
namespace {

// A std::function is the same size whatever its signature, so these catch a hook added to a
// layer without being named below.
constexpr std::size_t kHook = sizeof(std::function<void()>);
// The counts add up to the 15 rows of EveryHook (4 + 2 + 3 + 6). Change a count and its rows
// together: the build checks only the count, so a hook without a row would go untested.
static_assert(sizeof(storage::WindowHooks) == 4 * kHook, "name the new storage hook below");
static_assert(sizeof(serial::WindowHooks) == 2 * kHook, "name the new port hook below");
static_assert(sizeof(klv05::link::WindowHooks) == 3 * kHook, "name the new link hook below");
static_assert(sizeof(busmaster::WindowHooks) == 6 * kHook, "name the new bus master hook below");

struct Hook
{
    std::string name;
    // Reads the installed value at each call, so one table serves before and after any
    // installation.
    std::function<bool()> filled;
};

// One row: the hook's name and whether the installed value has it.
#define KLV05_HOOK(layer, field)                                                               \
    Hook{#layer "." #field,                                                                    \
         [] { return static_cast<bool>(layer::WindowHooks::Installed().field); }}

const std::vector<Hook>& EveryHook()
{
    // Built once, on the first call; the rows hold no state of the hooks, only the way to ask for
    // it.
    static const std::vector<Hook> hooks = {
        KLV05_HOOK(storage, FormAccess),
        KLV05_HOOK(storage, Rescaler),
        KLV05_HOOK(storage, ScreenDpi),
        KLV05_HOOK(storage, ScaleDialog),
        KLV05_HOOK(serial, SettingsDialog),
        KLV05_HOOK(serial, ErrorMessageBox),
        KLV05_HOOK(link, Konfiguruj),
        KLV05_HOOK(link, ShowDiag),
        KLV05_HOOK(link, ShowDebug),
        KLV05_HOOK(busmaster, InfoWindow),
        KLV05_HOOK(busmaster, SearchWindow),
        KLV05_HOOK(busmaster, WarningBox),
        KLV05_HOOK(busmaster, UserDataEditor),
        KLV05_HOOK(busmaster, MyDataEditor),
        KLV05_HOOK(busmaster, DeviceInfoWindow),
    };
    return hooks;
}

#undef KLV05_HOOK

// The hooks left empty on purpose (the same list as in InstallWindowHooks). A window that
// arrives takes its hook off this list.
const std::set<std::string> kLeftEmpty = {
    "busmaster.WarningBox",   // the device's warning box
};

void InstallNothing()
{
    // Empty braces leave every std::function in the value empty.
    storage::WindowHooks::Install({});
    serial::WindowHooks::Install({});
    klv05::link::WindowHooks::Install({});
    busmaster::WindowHooks::Install({});
}

// Something in every hook, so that a hook left empty must have been emptied.
void InstallStandIns()
{
    // The tests here only ask whether a hook is set, so the bodies merely have to fit the
    // signatures. A field omitted here would start empty and prove nothing about being emptied.
    storage::WindowHooks::Install({
        .FormAccess =
            [](QObject*, storage::TQVStorage&) { return std::unique_ptr<storage::TFormAccess>(); },
        .Rescaler = [](int) {},
        .ScreenDpi = [] { return 1.0; },
        .ScaleDialog = [](storage::TQVStorage&) {},
    });
    serial::WindowHooks::Install({
        .SettingsDialog = [](serial::TComPort&) { return false; },
        .ErrorMessageBox = [](const QString&) {},
    });
    klv05::link::WindowHooks::Install({
        .Konfiguruj = [](klv05::link::TQVAdrIS&) { return false; },
        .ShowDiag = [](klv05::link::TQVAdrIS&) {},
        .ShowDebug = [](klv05::link::TQVAdrIS&) {},
    });
    busmaster::WindowHooks::Install({
        .InfoWindow = [](busmaster::TQVAdrISServer&, bool) {},
        .SearchWindow = [](busmaster::TQVAdrISServer&, uint8_t, uint8_t) {
            return std::unique_ptr<busmaster::TSearchWindow>();
        },
        .WarningBox = [](const QString&) {},
        .UserDataEditor = [](protocol::TAdrISRec_UserData&) { return false; },
        .MyDataEditor = [](protocol::TAdrISRec_AdrIS_MyData&) { return false; },
        .DeviceInfoWindow = [](busmaster::TQVAdrISServer&, uint8_t) {},
    });
}

class InstallWindowHooksTest : public ::testing::Test
{
protected:
    // The run's other tests need the program's hooks back.
    void TearDown() override { InstallWindowHooks(); }
};

TEST_F(InstallWindowHooksTest, FillsEveryHookWhoseWindowExists)
{
    // Starting from empty, a filled hook can only come from the call that follows.
    InstallNothing();
    InstallWindowHooks();
    for (const Hook& h : EveryHook()) {
        if (!kLeftEmpty.contains(h.name)) {
            EXPECT_TRUE(h.filled())
                << h.name << " is empty; if its window went, list it as left empty";
        }
    }
}

TEST_F(InstallWindowHooksTest, LeavesTheListedHooksEmptyEvenOverEarlierOnes)
{
    // With WarningBox filled beforehand, finding it empty afterwards shows that the installation
    // replaced it rather than skipped it.
    InstallStandIns();
    InstallWindowHooks();
    for (const Hook& h : EveryHook()) {
        if (kLeftEmpty.contains(h.name)) {
            EXPECT_FALSE(h.filled())
                << h.name << " is filled now: take it off the list of empty hooks";
        }
    }
}

// A misspelt name in kLeftEmpty matches no row, so the check for emptiness would pass it by
// silently; this test reports it.
TEST_F(InstallWindowHooksTest, ListsOnlyHooksThatExist)
{
    std::set<std::string> names;
    for (const Hook& h : EveryHook())
        names.insert(h.name);
    for (const std::string& empty : kLeftEmpty)
        EXPECT_TRUE(names.contains(empty)) << empty;
}

} // namespace
} // namespace klv05::ui
