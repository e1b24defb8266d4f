/*
 * Builds the component chain from one settings table and joins its parts with plain pointers,
 * while the unique_ptr members keep the ownership. The constructor sets each part up before it
 * connects it: the port goes to the link, the link to the master and to the programmer, and the
 * master to the device. Open and Store then work on the finished chain. Parts the caller left out
 * stay null, so the code here either tests the pointer or goes through an accessor that throws.
 */
#include "ledmodule/klv05_session.h"

#include "ledmodule/module_store.h"

namespace klv05::ledmodule {

void Klv05Session::Apply(const Klv05SessionSettings::Port& p, serial::TComPort& port)
{
    // Shown and offered options are two sets for the port: by default only oPort is shown, while
    // the offered set is wider.
    port.SetWidoczneOpcje(p.WidoczneOpcje);
    port.SetDostepneOpcje(p.DostepneOpcje);
    port.SetDostTypyPortu(p.DostTypyPortu);
    port.SetBaudRate(p.BaudRate);
    port.SetDataBits(p.DataBits);
    port.SetParity(p.Parity);
    port.SetStopBits(p.StopBits);
    port.SetFlowControl(p.FlowControl);
    port.SetEnableDTR(p.EnableDTR);
    port.SetPortData(p.PortData);
    port.SetErrMessageOn(p.ErrMessageOn);
    port.SetAutoReconnect(p.AutoReconnect);
    port.SetAutoReconnectInt(p.AutoReconnectInt);
    port.SetResetujFTDI(p.ResetujFTDI);
    port.SetUSBLatencyTimer(p.USBLatencyTimer);
    port.SetUSBReadTimeOut(p.USBReadTimeOut);
    port.SetUSBWriteTimeOut(p.USBWriteTimeOut);
    port.SetReadBufSize(p.ReadBufSize);
    port.SetWriteBufSize(p.WriteBufSize);
    port.SetEventSynchronize(p.EventSynchronize);
}

void Klv05Session::Apply(const Klv05SessionSettings::Link& l, klv05::link::TQVAdrIS& link)
{
    link.SetMinAdres(l.MinAdres);
    link.SetMaxAdres(l.MaxAdres);
    link.SetTimeOut(l.TimeOut);
    link.SetRetrans(l.Retrans);
    link.SetPrzerwa(l.Przerwa);
    link.SetPrzerwaPoPBajcie(l.PrzerwaPoPBajcie);
    link.SetAdres(l.Adres);
    link.SetAdrEvSynch(l.AdrEvSynch);
    link.SetAdresRcvTyp(l.AdresRcvTyp);
    link.SetSerwisDziala(l.SerwisDziala);
    link.SetPokazujAdresHex(l.PokazujAdresHex);
    link.SetAutoObliczajCRC(l.AutoObliczajCRC);
    link.SetOdbierajPaczki2b(l.OdbierajPaczki2b);
    link.SetDlugiTimeOutDla2b(l.DlugiTimeOutDla2b);
    link.SetBajtyTx_Negacja(l.BajtyTx_Negacja);
    link.SetBajtyRx_Negacja(l.BajtyRx_Negacja);
    link.SetEcho_Odrzuc(l.Echo_Odrzuc);
    link.SetEcho_Timeout(l.Echo_Timeout);
    // One Opcje set feeds both calls, so the link's dialog shows exactly what it offers; the port
    // keeps two sets for this.
    link.SetDostepneOpcje(l.Opcje);
    link.SetWidoczneOpcje(l.Opcje);
}

void Klv05Session::Apply(const Klv05SessionSettings::Programmer& f, firmware::TQVFirmwareFlash& flash)
{
    flash.SetAdres(f.Adres);
    flash.SetEventSynchronize(f.EventSynchronize);
    flash.SetWaitInfoTimeOut(f.WaitInfoTimeOut);
    flash.SetWaitEraseTimeOut(f.WaitEraseTimeOut);
    // A setting of its own: changing the port's BaudRate in the settings leaves this one at its
    // default of 9600.
    flash.SetProg_BaudRate(f.Prog_BaudRate);
    flash.SetBL_Adres(f.BL_Adres);
    flash.SetBL_BaudFast(f.BL_BaudFast);
    flash.SetNajpierwProg(f.NajpierwProg);
    flash.SetAdrIS_TimeOut_Long(f.AdrIS_TimeOut_Long);
    flash.SetSlave_On(f.Slave_On);
    flash.SetSlave_Adres(f.Slave_Adres);
    flash.SetSlave_Grupa(f.Slave_Grupa);
    flash.SetSlave_BlTrMaster(f.Slave_BlTrMaster);
}

Klv05Session::Klv05Session(const Klv05SessionSettings& settings, QObject* owner, Klv05SessionParts parts)
{
    // Checked before anything is built. Past this point FMaster is set whenever the device block
    // runs, so SetAdrISServer is not handed a null master.
    if (parts.Device && !parts.Master)
        throw std::logic_error("Klv05Session: the device object needs the bus master");

    // With an owner, the component has both a QObject parent and a unique_ptr. The session must
    // therefore be destroyed before the owner deletes its children, or the same object would be
    // deleted twice.
    FPort = std::make_unique<serial::TComPort>(owner);
    FPort->setObjectName(QStringLiteral("cp"));
    Apply(settings.port, *FPort);

    FLink = std::make_unique<klv05::link::TQVAdrIS>(owner);
    FLink->setObjectName(QStringLiteral("QVAdrIS1"));
    Apply(settings.link, *FLink);
    FLink->SetPort(FPort.get());

    if (parts.Master) {
        FMaster = std::make_unique<busmaster::TQVAdrISServer>(owner);
        FMaster->setObjectName(QStringLiteral("QVAdrISServer1"));
        FMaster->SetSzukanie_PokazForme(settings.master.Szukanie_PokazForme);
        FMaster->SetAdrIS(FLink.get());
    }

    if (parts.Device) {
        const auto& d = settings.device;
        FDevice = std::make_unique<TQVZentUrz_01_047_02_KLV05>(owner);
        FDevice->setObjectName(QStringLiteral("KLV05"));
        FDevice->SetAdres(d.Adres);
        FDevice->SetMinWersja(d.MinWersja);
        FDevice->SetShowMessages(d.ShowMessages);
        FDevice->SetNazwaUrzDebug5(d.NazwaUrzDebug5);
        FDevice->SetAdrEvSynch(d.AdrEvSynch);
        FDevice->SetAdrISServer(FMaster.get());
    }

    // Hangs on the link and not on the master, which is why kLinkAndProgrammer can do without a
    // master.
    if (parts.Programmer) {
        FProgrammer = std::make_unique<firmware::TQVFirmwareFlash>(owner);
        FProgrammer->setObjectName(QStringLiteral("QVFF"));
        Apply(settings.programmer, *FProgrammer);
        FProgrammer->SetAdrIS(FLink.get());
    }
}

Klv05Session::~Klv05Session()
{
    // The owner's event handlers first: the teardown below serves the main thread while it
    // waits.
    if (FDevice) {
        FDevice->OnUrzConn = nullptr;
        FDevice->OnUrzLost = nullptr;
        FDevice->OnUrzStsChange = nullptr;
    }
    // Tests the pointer because Programmer() throws for a part that was not built, and an
    // exception leaving a destructor ends the process.
    if (FProgrammer)
        FProgrammer->OnFlashEnd = nullptr;
}

bool Klv05Session::Open()
{
    FPort->Open();
    // Success is read from the port's state after the attempt.
    return FPort->Connected();
}

void Klv05Session::Store(const QByteArray& rawRecord, const protocol::TAdrISRec_ProgInfo& info)
{
    // Programmer() and Master() throw std::logic_error before the store begins if either part was
    // not built; the link is there in every session.
    WriteSettingsToModule(Programmer(), Master(), *FLink, rawRecord, info);
}

} // namespace klv05::ledmodule
