/*
 * Runs text commands that take a simulated module off the bus, put one in, or write its flash
 * image to a file. Execute() splits the line and handles remove, reinsert and dump itself; insert
 * and swap go to Insert(), which has NewModule() build the device. Modules taken out are kept
 * alive in FTakenOut, used as a stack, so reinsert brings back the latest with its flash and
 * EEPROM contents. FNumber numbers the modules made here and goes into their unique IDs and
 * serials.
 */
#include "sim/module_socket.h"

#include "sim/bus.h"
#include "sim/options.h"

#include "framework/file_io.h"

#include <QRegularExpression>

namespace klv05::sim {

namespace {

// The options a new module takes: its bootloader's faults and how it starts.
bool IsModuleOption(const QString& token)
{
    // Only the part before '=' decides, so an option is recognised with or without a value.
    const QString name = token.section(QLatin1Char('='), 0, 0);
    return name.startsWith(QLatin1String("--bl-")) || name == QLatin1String("--stay-in-bootloader")
           || name == QLatin1String("--no-serial");
}

QString UidText(const Klv05Config& c)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(c.DevInfo.uID.data()),
                                          qsizetype(c.DevInfo.uID.size()))
                                   .toHex(' ')
                                   .toUpper());
}

} // namespace

// Number 2 at address 5 gives serial 1205. The unique ID takes just the low 8 bits of the number,
// so numbers 256 apart would share an ID.
Klv05Config NumberedKlv05Config(uint8_t busAddress, unsigned number)
{
    Klv05Config c = DefaultKlv05Config(busAddress);
    c.DevInfo.uID[14] = static_cast<uint8_t>(number);
    // Repeated because the default configuration took its copy before byte 14 changed.
    c.ProgOKData = c.DevInfo.uID;
    c.MyData.Serial = 1000u + 100u * number + busAddress;
    c.UserData.Serial = c.MyData.Serial;
    return c;
}

ModuleSocket::ModuleSocket(Bus& bus, uint8_t busAddress) : FBus(bus), FAdres(busAddress) {}

ModuleSocket::~ModuleSocket() = default;

// Gives the text to report on success; otherwise nothing, with the reason in `error` unless that
// is null.
std::optional<QString> ModuleSocket::Execute(const QString& line, QString* error)
{
    static const QRegularExpression kSpaces(QStringLiteral("\\s+"));
    QStringList words = line.split(kSpaces, Qt::SkipEmptyParts);
    auto fail = [&](const QString& text) -> std::optional<QString> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (words.isEmpty())
        return fail(QStringLiteral("empty command"));
    const QString command = words.takeFirst();
    if (command == QLatin1String("insert") || command == QLatin1String("swap"))
        return Insert(words, command == QLatin1String("swap"), error);
    if (command == QLatin1String("remove") || command == QLatin1String("reinsert")) {
        if (!words.isEmpty())
            return fail(QStringLiteral("%1 takes nothing more").arg(command));
        if (command == QLatin1String("remove")) {
            std::unique_ptr<Device> taken = FBus.RemoveDevice(FAdres);
            if (!taken)
                return fail(QStringLiteral("no module to remove"));
            FTakenOut.push_back(std::move(taken));
            return QStringLiteral("module removed");
        }
        // Checked before the stack is popped, so a refused reinsert does not lose the module.
        if (FBus.HasDevice(FAdres))
            return fail(QStringLiteral("a module is in already: remove it first"));
        if (FTakenOut.empty())
            return fail(QStringLiteral("no module was taken out"));
        std::unique_ptr<Device> back = std::move(FTakenOut.back());
        FTakenOut.pop_back();
        back->SetResetFlag(true); // powered up again
        FBus.AddDevice(std::move(back));
        return QStringLiteral("module put back");
    }
    if (command == QLatin1String("dump")) {
        if (words.size() != 1)
            return fail(QStringLiteral("dump needs one FILE"));
        QString hex;
        // The image is turned into text inside the callback, but the file is written after With()
        // has returned, so a slow reader of a pipe is not waited for in there.
        if (!FBus.With<Klv05Device>(FAdres, [&](Klv05Device& m) { hex = m.Bootloader().FlashAsIntelHex(); }))
            return fail(QStringLiteral("no module to dump"));
        // In place when the name is a device or FIFO (a test reading the dump from a pipe).
        if (QString why; !framework::WriteWholeFile(words[0], hex.toLatin1(), &why))
            return fail(why);
        return QStringLiteral("flash written to %1").arg(words[0]);
    }
    return fail(QStringLiteral("unknown command '%1' (remove, insert, swap, reinsert, dump)").arg(command));
}

std::optional<QString> ModuleSocket::Insert(const QStringList& options, bool swap, QString* error)
{
    const bool occupied = FBus.HasDevice(FAdres);
    if (!swap && occupied) {
        if (error)
            *error = QStringLiteral("a module is in already: remove it first, or swap");
        return std::nullopt;
    }
    if (swap && !occupied) {
        if (error)
            *error = QStringLiteral("no module to swap: insert one");
        return std::nullopt;
    }
    // Built before the bus is touched: a bad option leaves the present module in place and uses up
    // no number.
    std::unique_ptr<Klv05Device> module = NewModule(options, error);
    if (!module)
        return std::nullopt;
    // A copy, because the module is moved to the bus before the report is put together.
    const Klv05Config config = module->Config();
    const unsigned number = FNumber++;
    // The replaced module goes on the stack like a removed one and can be put back later.
    if (swap)
        FTakenOut.push_back(FBus.ReplaceDevice(std::move(module)));
    else
        FBus.AddDevice(std::move(module));
    const QString serial = config.MyData.Serial == 0xFFFFFFFFu ? QStringLiteral("none")
                                                               : QString::number(config.MyData.Serial);
    return QStringLiteral("module %1 in (unique ID %2, serial %3)").arg(number).arg(UidText(config), serial);
}

std::unique_ptr<Klv05Device> ModuleSocket::NewModule(const QStringList& options, QString* error)
{
    auto fail = [&](const QString& text) -> std::unique_ptr<Klv05Device> {
        if (error)
            *error = text;
        return nullptr;
    };
    if (FNumber >= kMaxModules)
        return fail(QStringLiteral("no unique ID left for another module"));
    QStringList faults;
    bool noSerial = false;
    // --no-serial is dealt with here and not passed on. Other options that do not belong to a
    // single module are refused, and what remains is left to ParseArguments().
    for (const QString& o : options) {
        if (o == QLatin1String("--no-serial"))
            noSerial = true;
        else if (o.startsWith(QLatin1String("--")) && !IsModuleOption(o))
            return fail(QStringLiteral("'%1' is not an option of one module").arg(o));
        else
            faults << o;
    }
    const ParsedArguments parsed = ParseArguments(faults);
    if (!parsed.ok)
        return fail(parsed.error);
    const SimOptions& o = parsed.options;
    Klv05Config config = NumberedKlv05Config(FAdres, FNumber);
    if (noSerial) {
        // Insert() reports this value as serial "none".
        config.MyData.Serial = 0xFFFFFFFFu;
        config.UserData.Serial = 0xFFFFFFFFu;
    }
    if (o.bootloaderId) {
        config.BtldrInfo.ID_Odbiorca = o.bootloaderId->customer;
        config.BtldrInfo.ID_Projekt = o.bootloaderId->projekt;
        config.BtldrInfo.ID_Program = o.bootloaderId->program;
    }
    config.StartInBootloader = o.stayInBootloader;
    // The configuration must be complete by now, as the device copies it. The faults are set
    // afterwards, so a module that starts in its bootloader has already entered it by then.
    auto module = std::make_unique<Klv05Device>(config);
    module->Bootloader().Faults() = o.bootloader;
    module->SetResetFlag(true); // just powered up
    return module;
}

// The module on the bus comes first; with none there, the one taken out last is used, so the flash
// can still be read after a remove.
std::optional<QString> ModuleSocket::FlashHex() const
{
    QString hex;
    if (FBus.With<Klv05Device>(FAdres, [&](Klv05Device& m) { hex = m.Bootloader().FlashAsIntelHex(); }))
        return hex;
    if (FTakenOut.empty())
        return std::nullopt;
    if (const auto* m = dynamic_cast<const Klv05Device*>(FTakenOut.back().get()))
        return m->Bootloader().FlashAsIntelHex();
    return std::nullopt;
}

} // namespace klv05::sim
