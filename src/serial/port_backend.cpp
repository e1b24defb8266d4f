#include "serial/port_backend.h"

#include <cstring>

namespace klv05::serial {

PortProblem PortProblem::Errno(PortFault f, int err, const QString& dev, const QString& op)
{
    PortProblem p;
    p.fault = f;
    p.sysError = err;
    p.device = dev;
    p.what = op;
    return p;
}

namespace {

QString SystemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

} // namespace

QString OpisProblemu(const PortProblem& p)
{
    switch (p.fault) {
    case PortFault::None:
        return {};
    case PortFault::NoDevice:
        return QStringLiteral("Nie znaleziono urządzenia %1.").arg(p.device);
    case PortFault::NotMapped:
        return QStringLiteral("Port %1 nie ma przypisanego urządzenia.").arg(p.device);
    case PortFault::AccessDenied:
        return QStringLiteral("Brak uprawnień do urządzenia %1. Dodaj swoje konto do grupy "
                              "dialout (sudo usermod -aG dialout $USER), a następnie wyloguj "
                              "się i zaloguj ponownie.")
            .arg(p.device);
    case PortFault::Busy:
        return QStringLiteral("Urządzenie %1 jest zajęte przez inny program.").arg(p.device);
    case PortFault::NotSerial:
        return QStringLiteral("%1 nie jest portem szeregowym.").arg(p.device);
    case PortFault::Unsupported:
        return QStringLiteral("Urządzenie %1 nie obsługuje ustawienia: %2.").arg(p.device, p.what);
    case PortFault::Io:
        return p.what.isEmpty()
                   ? QStringLiteral("Błąd urządzenia %1: %2.").arg(p.device, SystemText(p.sysError))
                   : QStringLiteral("Błąd urządzenia %1 (%2): %3.")
                         .arg(p.device, p.what, SystemText(p.sysError));
    case PortFault::Stalled:
        return QStringLiteral("Urządzenie %1 nie przyjmuje danych.").arg(p.device);
    case PortFault::Hangup:
        return QStringLiteral("Urządzenie %1 zostało odłączone.").arg(p.device);
    case PortFault::LibraryMissing:
        return QStringLiteral("Brak biblioteki konwerterów USB (%1); porty USB są niedostępne.")
            .arg(p.device);
    case PortFault::DeviceStatus:
        return p.what.isEmpty()
                   ? QStringLiteral("Konwerter USB %1 zgłosił błąd %2.").arg(p.device).arg(p.ftStatus)
                   : QStringLiteral("Konwerter USB %1 zgłosił błąd %2 (%3).")
                         .arg(p.device)
                         .arg(p.ftStatus)
                         .arg(p.what);
    }
    return {};
}

} // namespace klv05::serial
