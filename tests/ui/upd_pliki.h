#ifndef KLV05_TESTS_UI_UPD_PLIKI_H
#define KLV05_TESTS_UI_UPD_PLIKI_H

// Files to update as a check leaves them, for the update dialog's tests and pictures.

#include "update/QVUpdate.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace klv05::test {

using UpdPliki = std::vector<std::unique_ptr<update::TUpdPlik>>;

inline void DodajUpdPlik(UpdPliki& files, const QString& sciezka, const QString& stara, const QString& nowa,
                         const QStringList& changes = {})
{
    auto p = std::make_unique<update::TUpdPlik>();
    p->Sciezka = sciezka;
    p->StaraWersja = stara;
    p->NowaWersja = nowa;
    p->ListaZmian = changes;
    files.push_back(std::move(p));
}

} // namespace klv05::test

#endif
